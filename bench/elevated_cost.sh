#!/usr/bin/env bash
# What the check of an elevated launcher's tree costs against a warm start by contents, on the
# benchmark tree: rounds interleaved under one wineserver, each round a warm start of the
# asInvoker launcher (measure.exe) and the launcher's own check of the same unpacked tree, its
# root and every folder (cache_tools.exe admin-check, walking on past failing folders: under
# Wine every folder fails, its owner being the user). Prints the medians and their ratio.
#   bash bench/elevated_cost.sh   # BENCH_ROUNDS (9)
# Not part of the test suite; runs its own wineserver of out/wine-prefix (not beside the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/out/bench"
work="$bench/elevated"
mkdir -p "$bench/bin" "$work"
bash "$root/scripts/setup.sh"
cxx=x86_64-w64-mingw32-g++-posix
"$cxx" -O2 -static -s -Wl,--no-insert-timestamp -Wall -Wextra -Werror "$root/bench/bench_child.cpp" \
  -o "$bench/bin/bench_child.exe"
"$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/measure.cpp" -o "$bench/bin/measure.exe" -lpsapi
"$cxx" -O2 -static -s -municode -Wall -Wextra -Werror -I "$root/src" "$root/bench/cache_tools.cpp" \
  "$root/src/cache/folder_listing.cpp" "$root/src/cache/admin_tree.cpp" -o "$bench/bin/cache_tools.exe"
python3 "$root/bench/make_tree.py" "$bench/bin/bench_child.exe" "$bench/tree"
packer="${ZEPRIL_HOST_BUILD:-$root/out/host}/build/packer/zepril-pack"
image="${ZEPRIL_WINDOWS_BUILD:-$root/out/windows}/launcher/zepril-launcher-image.exe"
"$packer" --quiet --image "$image" --app-dir "$bench/tree" --main Main.exe --output "$work/Default.exe" \
  --directory-spec '{CACHE_DIR}\zepril-ebench' --product-name 'Zepril Elevated Bench' --version-text 1.0

zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
tree=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)/zepril-ebench
rm -rf "$tree"
"$WINE_LOADER" "$work/Default.exe" >/dev/null 2>&1 </dev/null  # the cold start
rounds=${BENCH_ROUNDS:-9}
: >"$work/rounds.txt"
for ((round = 0; round < rounds; ++round)); do
  "$WINE_LOADER" "$bench/bin/measure.exe" "Z:${work//\//\\}\\Default.exe" >>"$work/rounds.txt"
  "$WINE_LOADER" "$bench/bin/cache_tools.exe" admin-check 'C:\users\'"$(id -un)"'\AppData\Local\zepril-ebench' \
    >>"$work/rounds.txt"
done
python3 - "$work/rounds.txt" <<'PY'
import re, statistics, sys
text = open(sys.argv[1]).read()
warm = [int(v) for v in re.findall(r'wall_us=(\d+)', text)]
check = [int(v) for v in re.findall(r'check_us=(\d+)', text)]
folders = re.findall(r'folders=(\d+)', text)[0]
w, c = statistics.median(warm), statistics.median(check)
print(f'warm start by contents: median {w / 1000:.1f} ms of {len(warm)}')
print(f'check of the root and {int(folders) - 1} folders: median {c / 1000:.2f} ms of {len(check)}')
print(f'ratio: {100 * c / w:.2f} % (goal: at most 2 %)')
PY
