#!/usr/bin/env bash
# The launcher benchmarks: builds the benchmark tree and its launchers, then measures them side
# by side with the zstd tools (bench/bench.py). Not part of the test suite.
#   bash bench/run.sh   # BENCH_ROUNDS (7), BENCH_PACK_ROUNDS (2), BENCH_SCANNER_ROUNDS (5),
#                       # BENCH_SCANNER_DELAY_US (2000)
# Everything goes under out/bench/; the launchers unpack into the Wine prefix's
# {CACHE_DIR}\zepril-bench, the scanner stand-in's launcher into its FUSE mount (drive S:).
# Runs its own persistent wineserver of out/wine-prefix and stops it, and the mount, at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/out/bench"
mkdir -p "$bench/bin"

bash "$root/scripts/setup.sh"
bash "$root/bench/setup.sh"
# The helpers: the tree's main program (ends at once) and the Windows-side measuring program.
cxx=x86_64-w64-mingw32-g++-posix
if [ ! -f "$bench/bin/bench_child.exe" ] || [ "$root/bench/bench_child.cpp" -nt "$bench/bin/bench_child.exe" ]; then
  "$cxx" -O2 -static -s -Wl,--no-insert-timestamp -Wall -Wextra -Werror "$root/bench/bench_child.cpp" -o "$bench/bin/bench_child.exe"
fi
if [ ! -f "$bench/bin/measure.exe" ] || [ "$root/bench/measure.cpp" -nt "$bench/bin/measure.exe" ]; then
  "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/measure.cpp" -o "$bench/bin/measure.exe" -lpsapi
fi
# The launcher's phases, timed one by one with the same libraries as the launcher.
if [ ! -f "$bench/bin/phases.exe" ] || [ "$root/bench/phases.cpp" -nt "$bench/bin/phases.exe" ]; then
  "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror -I "$root/out/deps/zstd/lib" "$root/bench/phases.cpp" \
    -o "$bench/bin/phases.exe" "$root/out/deps/zstd/lib/libzstd.a" -lz
fi

python3 "$root/bench/make_tree.py" "$bench/bin/bench_child.exe" "$bench/tree"
host=${ZEPRIL_HOST_BUILD:-$root/out/host}
# The packer, built here rather than left to the package command, so that every step below
# finds it whichever way make_launcher works.
if ! { { [ -f "$host/build.ninja" ] || cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release; } &&
       cmake --build "$host" --target zepril-pack; } >"$bench/host.log" 2>&1; then
  tail -n 20 "$bench/host.log" >&2
  echo "bench: building the packer failed (whole log: $bench/host.log)" >&2
  exit 1
fi

# Makes one launcher of an application tree whose main program is Main.exe:
#   make_launcher APP_DIR OUTPUT.exe DIRECTORY_SPEC PRODUCT_NAME [--indexed-warm-start]
# The one place that says how the benchmark's launchers are made. Once the packer writes the
# finished launcher itself, its body becomes that one call:
#   "$host/build/packer/zepril-pack" --app-dir "$1" --main Main.exe --output "$2" --directory-spec "$3" --product-name "$4" --version-text 1.0 "${@:5}"
make_launcher() {
  launcher_by_link_step "$@"
}

# Today's way: scripts/package.sh, and for the indexed warm start the launcher build with
# ZEPRIL_INDEXED_WARM_START=ON (the package command does not offer it yet).
launcher_by_link_step() {
  local app=$1 output=$2 spec=$3 product=$4 option=${5:-}
  if [ -z "$option" ]; then
    bash "$root/scripts/package.sh" --app-dir "$app" --main Main.exe --output "$output" \
      --directory-spec "$spec" --product-name "$product" --version-text 1.0
    return
  fi
  [ "$option" = --indexed-warm-start ] || { echo "bench: unknown launcher option $option" >&2; exit 2; }
  local name build
  name=$(basename "$output" .exe)
  build="$bench/link-$name"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/build/toolchain-mingw64.cmake" -DZEPRIL_PACKER="$host/build/packer/zepril-pack" \
    -DZEPRIL_NO_TESTS=1 -DZEPRIL_APP_DIR="$app" -DZEPRIL_APP_MAIN=Main.exe -DZEPRIL_INDEXED_WARM_START=ON \
    -DZEPRIL_DIRECTORY_SPEC="$spec" -DZEPRIL_PRODUCT_NAME="$product" -DZEPRIL_VERSION_TEXT=1.0 \
    -DZEPRIL_OUTPUT_NAME="$name" >"$build.log"
  cmake --build "$build" --target zepril_launcher >>"$build.log"
  cp "$build/launcher/$name.exe" "$output"
}

# The launchers: the benchmark tree (default, indexed, and one that unpacks into the scanner
# stand-in's drive), and a tiny one for the size of the launcher itself.
scanner_drive=S:
rm -rf "$bench/tiny" && mkdir -p "$bench/tiny" && cp "$bench/bin/bench_child.exe" "$bench/tiny/Main.exe"
rm -rf "$bench/indexed" "$bench/indexed.log"  # where the indexed build lived before
make_launcher "$bench/tree" "$bench/ZeprilBench.exe" '{CACHE_DIR}\zepril-bench' 'Zepril Bench'
make_launcher "$bench/tiny" "$bench/ZeprilTiny.exe" '{CACHE_DIR}\zepril-bench-tiny' 'Zepril Tiny'
make_launcher "$bench/tree" "$bench/ZeprilBenchIndexed.exe" '{CACHE_DIR}\zepril-bench' 'Zepril Bench' --indexed-warm-start
have_scanner=0
if [ -x "$bench/bin/scanner-fs" ]; then
  make_launcher "$bench/tree" "$bench/ZeprilBenchScanner.exe" "$scanner_drive\\zepril-bench" 'Zepril Bench'
  have_scanner=1
fi

# The same payload packed once more, for the frame that the baselines decode, and the benchmark
# launcher linked again from it as it was before the build aligned the image: file alignment
# 512 (an option at the end of the link line overrides the build's --file-alignment=4096), so
# that Wine copies the payload into private memory. Labelled "unaligned (before)". This one
# stays a link step: it shows what the alignment of the linked image changed.
"$host/build/packer/zepril-pack" --quiet "$bench/tree" Main.exe "$bench/attached.bin"
rm -rf "$bench/aligned" "$bench/aligned.log" "$bench/ZeprilBenchAligned.exe"  # the variant of an older build
cmake -S "$root" -B "$bench/unaligned" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/build/toolchain-mingw64.cmake" -DZEPRIL_PACKER="$host/build/packer/zepril-pack" \
  -DZEPRIL_NO_TESTS=1 -DZEPRIL_PAYLOAD="$bench/attached.bin" -DZEPRIL_DIRECTORY_SPEC='{CACHE_DIR}\zepril-bench' \
  -DZEPRIL_PRODUCT_NAME='Zepril Bench' -DZEPRIL_VERSION_TEXT=1.0 -DZEPRIL_OUTPUT_NAME=ZeprilBenchUnaligned \
  -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,--file-alignment=512 >"$bench/unaligned.log"
cmake --build "$bench/unaligned" --target zepril_launcher >>"$bench/unaligned.log"
cp "$bench/unaligned/launcher/ZeprilBenchUnaligned.exe" "$bench/ZeprilBenchUnaligned.exe"

zepril_root=$root
source "$root/scripts/wine-session.sh"
export WINE_LOADER

# The scanner stand-in: bench/scanner_fs.c mounted over out/bench/scanner-backing, with the
# drive letter S: of the prefix pointing at it. Wine is stopped before the unmount, so that
# nothing holds the mount. The stand-in runs without WINEPREFIX, so that the session's reaping of
# the prefix's processes leaves it alone.
mount="$bench/scanner-mount"
backing="$bench/scanner-backing"
scanner_pid=
scanner_stop() {
  if mountpoint -q "$mount" 2>/dev/null; then
    fusermount3 -u "$mount" 2>/dev/null || fusermount3 -uz "$mount" 2>/dev/null || true
  fi
  if [ -n "$scanner_pid" ]; then
    kill "$scanner_pid" 2>/dev/null || true  # ends by itself once unmounted; this if it never mounted
    wait "$scanner_pid" 2>/dev/null || true
    scanner_pid=
  fi
}
finish() {
  wine_session_stop
  scanner_stop
  rm -f "$WINEPREFIX/dosdevices/s:"
}
trap finish EXIT
wine_session_start

scanner_options=()
if [ "$have_scanner" = 1 ]; then
  fusermount3 -uz "$mount" 2>/dev/null || true  # a mount left behind by a killed run
  rm -rf "$backing" && mkdir -p "$backing" "$mount"
  env -u WINEPREFIX "$bench/bin/scanner-fs" --backing="$backing" --delay-us="${BENCH_SCANNER_DELAY_US:-2000}" -f "$mount" \
    2>"$bench/scanner-fs.log" &
  scanner_pid=$!
  for _ in $(seq 100); do
    mountpoint -q "$mount" && break
    sleep 0.05
  done
  if mountpoint -q "$mount"; then
    ln -sfn "$mount" "$WINEPREFIX/dosdevices/s:"
    scanner_options=(--scanner-mount "$mount" --scanner-drive "$scanner_drive"
                     --scanner-delay-us "${BENCH_SCANNER_DELAY_US:-2000}")
  else
    echo "bench: warning: the scanner stand-in did not mount ($(tr '\n' ' ' <"$bench/scanner-fs.log")); left out" >&2
    scanner_stop
  fi
fi

python3 "$root/bench/bench.py" --root "$root" --host-build "$host" \
  --rounds "${BENCH_ROUNDS:-7}" --pack-rounds "${BENCH_PACK_ROUNDS:-2}" --scanner-rounds "${BENCH_SCANNER_ROUNDS:-5}" \
  "${scanner_options[@]}"
