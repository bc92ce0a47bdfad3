#!/usr/bin/env bash
# The whole test suite: set-up, both builds, the host tests, then the Windows-side tests under
# one persistent wineserver of the build tree's private prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
# Windows-side tests mostly wait on Wine and on their launchers, so run more than the cores.
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -lt 4 ] && jobs=4
[ "$jobs" -gt 8 ] && jobs=8

# Trees from earlier runs are removed so that every run starts from an empty cache; the folder
# has the letter case of whichever launcher made it first (a test names it in capitals). The
# prefix is looked up in a subshell: a session stop ends the processes that carry its variable.
prefix=$(zepril_root=$root; source "$root/scripts/wine-session.sh"; echo "$WINEPREFIX")
find "$prefix/drive_c/users/$(id -un)/AppData/Local" -maxdepth 1 -iname zepril-tests -exec rm -rf {} + 2>/dev/null || true

echo "== host tests"
ctest --test-dir "$root/out/host" --output-on-failure -j "$jobs"

zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
echo "== Windows-side tests"
# A bound on the whole run, so that a Wine process that never ends fails the run instead of
# holding ctest's output pipe until CI's own limit.
timeout --kill-after=30 1800 ctest --test-dir "$root/out/windows" --output-on-failure -j "$jobs"
