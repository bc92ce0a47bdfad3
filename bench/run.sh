#!/usr/bin/env bash
# The launcher benchmarks: builds the benchmark tree and its launchers, then measures them side
# by side with the zstd tools (bench/bench.py). Not part of the test suite.
#   bash bench/run.sh            # BENCH_ROUNDS (default 7) and BENCH_PACK_ROUNDS (default 3)
# Everything goes under out/bench/; the launchers unpack into the Wine prefix's
# {CACHE_DIR}\zepril-bench. Runs under the persistent wineserver of out/wine-prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/out/bench"
mkdir -p "$bench/bin"

bash "$root/scripts/setup.sh"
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

# The launchers, built by the package command: the benchmark tree, and a tiny one for the size
# of the launcher itself.
rm -rf "$bench/tiny" && mkdir -p "$bench/tiny" && cp "$bench/bin/bench_child.exe" "$bench/tiny/Main.exe"
bash "$root/scripts/package.sh" --app-dir "$bench/tree" --main Main.exe --output "$bench/ZeprilBench.exe" \
  --directory-spec '{CACHE_DIR}\zepril-bench' --product-name 'Zepril Bench' --version-text 1.0
bash "$root/scripts/package.sh" --app-dir "$bench/tiny" --main Main.exe --output "$bench/ZeprilTiny.exe" \
  --directory-spec '{CACHE_DIR}\zepril-bench-tiny' --product-name 'Zepril Tiny' --version-text 1.0

# The same payload packed once more, for the frame that the baselines decode, and the benchmark
# launcher linked again from it as it was before the build aligned the image: file alignment
# 512 (an option at the end of the link line overrides the build's --file-alignment=4096), so
# that Wine copies the payload into private memory. Labelled "unaligned (before)".
host=${ZEPRIL_HOST_BUILD:-$root/out/host}
"$host/build/packer/zepril-pack" --quiet "$bench/tree" Main.exe "$bench/attached.bin"
rm -rf "$bench/aligned" "$bench/aligned.log" "$bench/ZeprilBenchAligned.exe"  # the variant of the previous build
cmake -S "$root" -B "$bench/unaligned" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/build/toolchain-mingw64.cmake" -DZEPRIL_PACKER="$host/build/packer/zepril-pack" \
  -DZEPRIL_NO_TESTS=1 -DZEPRIL_PAYLOAD="$bench/attached.bin" -DZEPRIL_DIRECTORY_SPEC='{CACHE_DIR}\zepril-bench' \
  -DZEPRIL_PRODUCT_NAME='Zepril Bench' -DZEPRIL_VERSION_TEXT=1.0 -DZEPRIL_OUTPUT_NAME=ZeprilBenchUnaligned \
  -DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,--file-alignment=512 >"$bench/unaligned.log"
cmake --build "$bench/unaligned" --target zepril_launcher >>"$bench/unaligned.log"
cp "$bench/unaligned/launcher/ZeprilBenchUnaligned.exe" "$bench/ZeprilBenchUnaligned.exe"
# And one built with the entry index (ZEPRIL_INDEXED_WARM_START): a warm start checks the files
# from the index and skips decoding.
cmake -S "$root" -B "$bench/indexed" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/build/toolchain-mingw64.cmake" -DZEPRIL_PACKER="$host/build/packer/zepril-pack" \
  -DZEPRIL_NO_TESTS=1 -DZEPRIL_APP_DIR="$bench/tree" -DZEPRIL_APP_MAIN=Main.exe -DZEPRIL_INDEXED_WARM_START=ON \
  -DZEPRIL_DIRECTORY_SPEC='{CACHE_DIR}\zepril-bench' -DZEPRIL_PRODUCT_NAME='Zepril Bench' -DZEPRIL_VERSION_TEXT=1.0 \
  -DZEPRIL_OUTPUT_NAME=ZeprilBenchIndexed >"$bench/indexed.log"
cmake --build "$bench/indexed" --target zepril_launcher >>"$bench/indexed.log"
cp "$bench/indexed/launcher/ZeprilBenchIndexed.exe" "$bench/ZeprilBenchIndexed.exe"

zepril_root=$root
source "$root/scripts/wine-session.sh"
if ! pgrep -x wineserver64 >/dev/null && ! pgrep -x wineserver >/dev/null; then
  echo "bench: warning: no wineserver is running; Wine starts one of its own (slower first round)" >&2
fi
export WINE_LOADER
exec python3 "$root/bench/bench.py" --root "$root" --host-build "$host" \
  --rounds "${BENCH_ROUNDS:-7}" --pack-rounds "${BENCH_PACK_ROUNDS:-3}"
