#!/usr/bin/env bash
# What trusting a tree costs, on the benchmark tree, in rounds interleaved under one wineserver:
# - the check of an elevated launcher's tree against a warm start by contents: each round a warm
#   start of the asInvoker launcher (measure.exe) and the launcher's own check of the same
#   unpacked tree, its root and every folder (cache_tools.exe admin-check, walking on past failing
#   folders: under Wine every folder fails, its owner being the user);
# - a start from a whole shared tree against a warm start by the index of the same tree: both
#   launchers carry the index and are written from the tests' trusting image (which counts the
#   user's own folders as administrators', so that the shared tree passes under Wine).
# Prints the medians and their ratios.
#   bash bench/trust_cost.sh   # BENCH_ROUNDS (9); needs the test build (out/windows/tests/images)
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
trusting="${ZEPRIL_WINDOWS_BUILD:-$root/out/windows}/tests/images/zt-trusting-image.exe"
pack() {  # image output directory-spec options...
  "$packer" --quiet --image "$1" --app-dir "$bench/tree" --main Main.exe --output "$work/$2" --directory-spec "$3" \
    --product-name 'Zepril Trust Bench' --version-text 1.0 "${@:4}"
}
pack "$image" Default.exe '{CACHE_DIR}\zepril-ebench'
pack "$image" Filler.exe '{PROGRAM_DATA}\zepril-sbench' --indexed-warm-start
pack "$trusting" Indexed.exe '{CACHE_DIR}\zepril-sbench-indexed' --indexed-warm-start
pack "$trusting" Shared.exe '{CACHE_DIR}\zepril-sbench-user' --indexed-warm-start \
  --shared-directory-spec '{PROGRAM_DATA}\zepril-sbench'

zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
local_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)
rm -rf "$local_dir"/zepril-ebench "$local_dir"/zepril-sbench-* "$WINEPREFIX/drive_c/ProgramData/zepril-sbench"
for cold in Default Filler Indexed; do "$WINE_LOADER" "$work/$cold.exe" >/dev/null 2>&1 </dev/null; done
rounds=${BENCH_ROUNDS:-9}
: >"$work/rounds.txt"
for ((round = 0; round < rounds; ++round)); do
  for launcher in Default Indexed Shared; do
    printf '%s ' "$launcher" >>"$work/rounds.txt"
    "$WINE_LOADER" "$bench/bin/measure.exe" "Z:${work//\//\\}\\$launcher.exe" >>"$work/rounds.txt"
  done
  "$WINE_LOADER" "$bench/bin/cache_tools.exe" admin-check 'C:\users\'"$(id -un)"'\AppData\Local\zepril-ebench' \
    >>"$work/rounds.txt"
done
[ ! -d "$local_dir/zepril-sbench-user" ] || echo "warning: the shared launcher unpacked a tree of its own" >&2
python3 - "$work/rounds.txt" <<'PY'
import re, statistics, sys
text = open(sys.argv[1]).read()
def starts(name):
    return [int(v) for v in re.findall(name + r' wall_us=(\d+)', text)]
warm, indexed, shared = starts('Default'), starts('Indexed'), starts('Shared')
check = [int(v) for v in re.findall(r'check_us=(\d+)', text)]
folders = re.findall(r'folders=(\d+)', text)[0]
w, c = statistics.median(warm), statistics.median(check)
print(f'warm start by contents: median {w / 1000:.1f} ms of {len(warm)}')
print(f'check of the root and {int(folders) - 1} folders: median {c / 1000:.2f} ms of {len(check)}')
print(f'ratio: {100 * c / w:.2f} % (goal: at most 2 %)')
i, s = statistics.median(indexed), statistics.median(shared)
print(f'warm start by the index: median {i / 1000:.1f} ms; start from the shared tree: median {s / 1000:.1f} ms')
print(f'ratio: {s / i:.3f} (goal: at most 1)')
PY
