#!/usr/bin/env bash
# The main job: builds the demo application, packs it into the launcher and runs the launcher
# under Wine twice: the first run unpacks, the second finds every file up to date.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
ZEPRIL_NO_TESTS=1 bash "$root/scripts/build.sh"
zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
launcher="$root/out/windows/launcher/Holvanterra.exe"
echo "== first run: $launcher \"hello world\" --flag \"\"" >&2
status=0
"$WINE_LOADER" "$launcher" "hello world" --flag "" || status=$?
echo "== exit status $status" >&2
echo "== second run (everything up to date; the system calls that would write are counted)" >&2
WINEDEBUG=+relay "$WINE_LOADER" "$launcher" again 2>"$root/out/demo-relay.log" || status=$?
writes=$(grep -cE 'KERNEL32\.(CreateDirectoryW|CreateFileW\(.*,40000000,)' "$root/out/demo-relay.log" || true)
echo "== exit status $status; calls that create a directory or open a file for writing: $writes" >&2
