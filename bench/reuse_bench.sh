#!/usr/bin/env bash
# The update benchmark of --reuse-old-versions (bench/reuse_bench.py): an update of the benchmark
# tree with 1 % and 10 % of its bytes changed against a cold start, in one run. Not part of the
# test suite; do not run the test suite or another benchmark at the same time.
#   bash bench/reuse_bench.sh   # BENCH_ROUNDS (5); BENCH_BIG=1: nine copies of the tree (2.1 GB);
#                               # BENCH_REUSE_SCANNER=1: the cache on the scanner stand-in's mount,
#                               # 10 ms a close (BENCH_SCANNER_DELAY_US)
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
options=()
[ "${BENCH_BIG:-0}" = 1 ] && options+=(--copies 9)
# The scanner stand-in (bench/scanner_fs.c, built by bench/setup.sh) mounted as in bench/run.sh,
# drive S: of the prefix pointing at it; Wine is stopped before the unmount.
mount="$bench/reuse-scanner-mount"
scanner_pid=
finish() {
  wine_session_stop
  if [ -n "$scanner_pid" ]; then
    fusermount3 -u "$mount" 2>/dev/null || fusermount3 -uz "$mount" 2>/dev/null || true
    kill "$scanner_pid" 2>/dev/null || true
    wait "$scanner_pid" 2>/dev/null || true
    rm -f "$WINEPREFIX/dosdevices/s:"
  fi
}
trap finish EXIT
if [ "${BENCH_REUSE_SCANNER:-0}" = 1 ]; then
  bash "$root/bench/setup.sh" >/dev/null
  fusermount3 -uz "$mount" 2>/dev/null || true
  rm -rf "$bench/reuse-scanner-backing" && mkdir -p "$bench/reuse-scanner-backing" "$mount"
  env -u WINEPREFIX "$bench/bin/scanner-fs" --backing="$bench/reuse-scanner-backing" --delay-us=0 -f "$mount" \
    -o "max_threads=64,max_idle_threads=64" 2>"$bench/reuse-scanner-fs.log" &
  scanner_pid=$!
  for _ in $(seq 100); do
    mountpoint -q "$mount" && break
    sleep 0.05
  done
  mountpoint -q "$mount" || { echo "reuse bench: the scanner stand-in did not mount" >&2; exit 1; }
  ln -sfn "$mount" "$WINEPREFIX/dosdevices/s:"
  options+=(--scanner-mount "$mount" --scanner-drive S: --scanner-delay-us "${BENCH_SCANNER_DELAY_US:-10000}")
fi
wine_session_start
python3 "$root/bench/reuse_bench.py" --packer "$root/out/host/build/packer/zepril-pack" \
  --image "$root/out/windows/launcher/zepril-launcher-image.exe" --bench "$bench" --rounds "${BENCH_ROUNDS:-5}" \
  "${options[@]}"
