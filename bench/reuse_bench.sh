#!/usr/bin/env bash
# The update benchmark of --reuse-old-versions (bench/reuse_bench.py): an update of the benchmark
# tree with 1 % and 10 % of its bytes changed against a cold start, in one run. Not part of the
# test suite; do not run the test suite or another benchmark at the same time.
#   bash bench/reuse_bench.sh   # BENCH_ROUNDS (5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/out/bench"
mkdir -p "$bench/bin"
cxx=x86_64-w64-mingw32-g++-posix
[ -f "$bench/bin/bench_child.exe" ] || "$cxx" -O2 -static -s -Wl,--no-insert-timestamp -Wall -Wextra -Werror \
  "$root/bench/bench_child.cpp" -o "$bench/bin/bench_child.exe"
[ -f "$bench/bin/measure.exe" ] || "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/measure.cpp" \
  -o "$bench/bin/measure.exe" -lpsapi
python3 "$root/bench/make_tree.py" "$bench/bin/bench_child.exe" "$bench/tree"
zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
python3 "$root/bench/reuse_bench.py" --packer "$root/out/host/build/packer/zepril-pack" \
  --image "$root/out/windows/launcher/zepril-launcher-image.exe" --bench "$bench" --rounds "${BENCH_ROUNDS:-5}"
