#!/usr/bin/env bash
# Every start against the limits of its file work (bench/limits.py), as ratios in one run.
#   bash bench/limits.sh   # BENCH_LIMITS_ROUNDS (5); BENCH_BIG=1 measures nine copies of the tree
#                          # (2.1 GB) instead; BENCH_BEFORE_IMAGE: the launcher image of another
#                          # commit, whose launchers are measured beside
# Builds what it needs (the measuring programs, the bench tree, the packer and the launcher image)
# and runs its own wineserver of out/wine-prefix: not beside the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/out/bench"
mkdir -p "$bench/bin"
bash "$root/scripts/setup.sh" >/dev/null
cxx=x86_64-w64-mingw32-g++-posix
build_helper() {  # build_helper NAME [libraries...]
  if [ ! -f "$bench/bin/$1.exe" ] || [ "$root/bench/$1.cpp" -nt "$bench/bin/$1.exe" ]; then
    "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/$1.cpp" -o "$bench/bin/$1.exe" "${@:2}"
  fi
}
"$cxx" -O2 -static -s -Wl,--no-insert-timestamp -Wall -Wextra -Werror "$root/bench/bench_child.cpp" \
  -o "$bench/bin/bench_child.exe"
build_helper measure -lpsapi
build_helper limits -lz
python3 "$root/bench/make_tree.py" "$bench/bin/bench_child.exe" "$bench/tree"
host="$root/out/host" windows="$root/out/windows"
if [ -f "$host/build.ninja" ] && [ -f "$windows/build.ninja" ]; then
  { cmake --build "$host" --target zepril-pack && cmake --build "$windows" --target zepril_launcher_image; } \
    >"$bench/limits-build.log" 2>&1
else
  ZEPRIL_NO_TESTS=1 bash "$root/scripts/build.sh" >"$bench/limits-build.log" 2>&1
fi
zepril_root=$root
source "$root/scripts/wine-session.sh"
export WINE_LOADER
trap wine_session_stop EXIT
wine_session_start
extra=()
[ "${BENCH_BIG:-0}" = 1 ] && extra=(--copies 9)
[ -n "${BENCH_BEFORE_IMAGE:-}" ] && extra+=(--before-image "$BENCH_BEFORE_IMAGE")
python3 "$root/bench/limits.py" --root "$root" --packer "$host/build/packer/zepril-pack" \
  --image "$windows/launcher/zepril-launcher-image.exe" --tree "$bench/tree" --limits "$bench/bin/limits.exe" \
  --rounds "${BENCH_LIMITS_ROUNDS:-5}" "${extra[@]}"
