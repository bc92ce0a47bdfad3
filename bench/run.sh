#!/usr/bin/env bash
# The launcher benchmarks: builds the benchmark tree and its launchers, then measures them side
# by side with the zstd tools (bench/bench.py). Not part of the test suite.
#   bash bench/run.sh   # BENCH_ROUNDS (7), BENCH_PACK_ROUNDS (2), BENCH_SCANNER_ROUNDS (5),
#                       # BENCH_SCANNER_DELAY_US (2000), BENCH_SCANNER_LONG_ROUNDS (9),
#                       # BENCH_SCANNER_LONG_DELAY_US (10000), BENCH_BEFORE_COMMIT (075de00),
#                       # BENCH_FRAMES_ROUNDS (5), BENCH_BIG (0; 1 adds the frames of a 2.1 GB tree,
#                       # about five minutes more)
# Everything goes under out/bench/; the launchers unpack into the Wine prefix's
# {CACHE_DIR}\zepril-bench, the scanner stand-in's launchers into its FUSE mount (drive S:).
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
# What a thread costs under Wine (a bare program: start time, private bytes, its stack region).
if [ ! -f "$bench/bin/thread_cost.exe" ] || [ "$root/bench/thread_cost.cpp" -nt "$bench/bin/thread_cost.exe" ]; then
  "$cxx" -O2 -static -s -Wall -Wextra -Werror -I "$root/src" "$root/bench/thread_cost.cpp" \
    "$root/src/payload/thread_stack.cpp" -o "$bench/bin/thread_cost.exe" -lpsapi
fi
# The launcher's phases, timed one by one with the same libraries as the launcher.
if [ ! -f "$bench/bin/phases.exe" ] || [ "$root/bench/phases.cpp" -nt "$bench/bin/phases.exe" ]; then
  "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror -I "$root/out/deps/zstd/lib" -I "$root/src" \
    "$root/bench/phases.cpp" "$root/src/payload/thread_stack.cpp" -o "$bench/bin/phases.exe" \
    "$root/out/deps/zstd/lib/libzstd.a" -lz
fi

python3 "$root/bench/make_tree.py" "$bench/bin/bench_child.exe" "$bench/tree"
host=${ZEPRIL_HOST_BUILD:-$root/out/host}
windows=${ZEPRIL_WINDOWS_BUILD:-$root/out/windows}
packer="$host/build/packer/zepril-pack"
image="$windows/launcher/zepril-launcher-image.exe"
# The packer and the launcher image, from this tree: only those two targets of builds already
# configured, else scripts/build.sh without the tests.
if [ -f "$host/build.ninja" ] && [ -f "$windows/build.ninja" ]; then
  build_step() { cmake --build "$host" --target zepril-pack && cmake --build "$windows" --target zepril_launcher_image; }
else
  build_step() { ZEPRIL_NO_TESTS=1 ZEPRIL_HOST_BUILD="$host" ZEPRIL_WINDOWS_BUILD="$windows" bash "$root/scripts/build.sh"; }
fi
if ! build_step >"$bench/build.log" 2>&1; then
  tail -n 20 "$bench/build.log" >&2
  echo "bench: building the packer and the launcher image failed (whole log: $bench/build.log)" >&2
  exit 1
fi

# Makes one launcher of an application tree whose main program is Main.exe:
#   make_launcher APP_DIR OUTPUT.exe DIRECTORY_SPEC PRODUCT_NAME [--indexed-warm-start]
# The one place that says how the benchmark's launchers are made (bench.py times the same call
# for the packaging figures and checks that it writes the same bytes). The packer and image are
# this tree's unless launcher_packer and launcher_image name another commit's.
# This tree's launchers are of one frame (--frame-size 0), as those of other commits are, so that
# every launcher below carries the same payload; frames are measured apart (bench/frames.py).
make_launcher() {
  local frames=(--frame-size 0)
  [ -n "${launcher_packer:-}" ] && frames=()
  "${launcher_packer:-$packer}" --quiet --image "${launcher_image:-$image}" --app-dir "$1" --main Main.exe \
    --output "$2" --directory-spec "$3" --product-name "$4" --version-text 1.0 "${frames[@]}" "${@:5}"
}

# The launchers: the benchmark tree (default, indexed, and one that unpacks into the scanner
# stand-in's drive), and a tiny one for the size of the launcher itself.
scanner_drive=S:
rm -rf "$bench/tiny" && mkdir -p "$bench/tiny" && cp "$bench/bin/bench_child.exe" "$bench/tiny/Main.exe"
# What earlier versions of this benchmark left here.
rm -rf "$bench/indexed" "$bench/indexed.log" "$bench/aligned" "$bench/aligned.log" "$bench/unaligned" \
  "$bench/unaligned.log" "$bench/link-ZeprilBenchIndexed" "$bench/link-ZeprilBenchIndexed.log" \
  "$bench/ZeprilBenchAligned.exe" "$bench/ZeprilBenchUnaligned.exe" "$bench/host.log"
make_launcher "$bench/tree" "$bench/ZeprilBench.exe" '{CACHE_DIR}\zepril-bench' 'Zepril Bench'
make_launcher "$bench/tiny" "$bench/ZeprilTiny.exe" '{CACHE_DIR}\zepril-bench-tiny' 'Zepril Tiny'
make_launcher "$bench/tree" "$bench/ZeprilBenchIndexed.exe" '{CACHE_DIR}\zepril-bench' 'Zepril Bench' --indexed-warm-start
have_scanner=0
if [ -x "$bench/bin/scanner-fs" ]; then
  make_launcher "$bench/tree" "$bench/ZeprilBenchScanner.exe" "$scanner_drive\\zepril-bench" 'Zepril Bench'
  have_scanner=1
fi
# The same payload as attached data alone: the frame that the baselines decode, and the input of
# the link-step launcher below.
"$packer" --quiet --frame-size 0 "$bench/tree" Main.exe "$bench/attached.bin"

# Another commit's source, checked out once as a git worktree under out/bench (detached).
checkout_commit() {
  local commit=$1 dir=$2
  if [ -d "$dir" ] && [ "$(git -C "$dir" rev-parse HEAD 2>/dev/null)" = "$(git -C "$root" rev-parse "$commit^{commit}")" ]; then
    return
  fi
  rm -rf "$dir"
  git -C "$root" worktree prune
  git -C "$root" worktree add --detach --force "$dir" "$commit" >/dev/null 2>&1
}

# "link step (before)": the same payload linked into the launcher by the CMake link step, as
# launchers were made before the image writer, from the commit whose unpack code (the threaded
# one) the writer's first image carries unchanged. Its version block gets the same names as the
# written ZeprilBench.exe, so that the two differ only in how they were made.
link_step_commit=92c1505
link_src="$bench/linkstep-src"
link_build="$bench/linkstep"
checkout_commit "$link_step_commit" "$link_src"
if ! { cmake -S "$link_src" -B "$link_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$link_src/build/toolchain-mingw64.cmake" -DZEPRIL_PACKER="$packer" \
         -DZEPRIL_DEPS="$root/out/deps" -DZEPRIL_NO_TESTS=1 -DZEPRIL_PAYLOAD="$bench/attached.bin" \
         -DZEPRIL_DIRECTORY_SPEC='{CACHE_DIR}\zepril-bench' -DZEPRIL_PRODUCT_NAME='Zepril Bench' \
         -DZEPRIL_VERSION_TEXT=1.0 -DZEPRIL_INTERNAL_NAME=ZeprilBench -DZEPRIL_ORIGINAL_FILENAME=ZeprilBench.exe \
         -DZEPRIL_OUTPUT_NAME=ZeprilBenchLinkStep &&
       cmake --build "$link_build" --target zepril_launcher; } >"$bench/linkstep.log" 2>&1; then
  tail -n 20 "$bench/linkstep.log" >&2
  echo "bench: the link-step launcher (commit $link_step_commit) failed to build (log: $bench/linkstep.log)" >&2
  exit 1
fi
cp "$link_build/launcher/ZeprilBenchLinkStep.exe" "$bench/ZeprilBenchLinkStep.exe"

# The written launcher that the link-step one is compared with carries the same launcher code.
# While the launcher's code (src/) is that of writer_ref_commit (the writer's first image, whose
# unpack code is that of the link-step commit), that is ZeprilBench.exe itself; once src/ has
# changed, a launcher written from writer_ref_commit's own packer and image stands beside it
# (ZeprilBenchWrittenRef.exe), so that the comparison measures the writer, not the changed code.
writer_ref_commit=a9702c8
written_ref_options=()
rm -f "$bench/ZeprilBenchWrittenRef.exe"
if ! git -C "$root" diff --quiet "$writer_ref_commit" -- src; then
  ref_src="$bench/writer-ref-src"
  ref_build="$bench/writer-ref"
  checkout_commit "$writer_ref_commit" "$ref_src"
  if ! { cmake -S "$ref_src" -B "$ref_build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
           -DZEPRIL_LAUNCHER_IMAGE="$ref_build/windows/launcher/zepril-launcher-image.exe" &&
         cmake --build "$ref_build/host" --target zepril-pack &&
         cmake -S "$ref_src" -B "$ref_build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_TOOLCHAIN_FILE="$ref_src/build/toolchain-mingw64.cmake" -DZEPRIL_NO_TESTS=1 \
           -DZEPRIL_PACKER="$ref_build/host/build/packer/zepril-pack" -DZEPRIL_DEPS="$root/out/deps" &&
         cmake --build "$ref_build/windows" --target zepril_launcher_image; } >"$bench/writer-ref.log" 2>&1; then
    tail -n 20 "$bench/writer-ref.log" >&2
    echo "bench: the launcher image of commit $writer_ref_commit failed to build (log: $bench/writer-ref.log)" >&2
    exit 1
  fi
  "$ref_build/host/build/packer/zepril-pack" --quiet --image "$ref_build/windows/launcher/zepril-launcher-image.exe" \
    --app-dir "$bench/tree" --main Main.exe --output "$bench/ZeprilBenchWrittenRef.exe" \
    --directory-spec '{CACHE_DIR}\zepril-bench' --product-name 'Zepril Bench' --version-text 1.0
  written_ref_options=(--written-ref "$bench/ZeprilBenchWrittenRef.exe" --written-ref-commit "$writer_ref_commit")
fi

# "before": the launchers of the same tree written by another commit's packer from its own image
# (BENCH_BEFORE_COMMIT, default the main branch before the close stage), each beside the current
# one of the same kind (default, indexed, scanner stand-in) in the same rounds.
before_commit=${BENCH_BEFORE_COMMIT:-075de00}
before_src="$bench/before-src"
before_build="$bench/before"
checkout_commit "$before_commit" "$before_src"
if ! { cmake -S "$before_src" -B "$before_build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DZEPRIL_LAUNCHER_IMAGE="$before_build/windows/launcher/zepril-launcher-image.exe" \
         -DZEPRIL_DEPS="$root/out/deps" &&
       cmake --build "$before_build/host" --target zepril-pack; } >"$bench/before.log" 2>&1; then
  tail -n 20 "$bench/before.log" >&2
  echo "bench: the packer of commit $before_commit failed to build (log: $bench/before.log)" >&2
  exit 1
fi
before_packer=$(find "$before_build/host" -name zepril-pack -type f -perm -u+x | head -n 1)
if ! { cmake -S "$before_src" -B "$before_build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$before_src/build/toolchain-mingw64.cmake" -DZEPRIL_NO_TESTS=1 \
         -DZEPRIL_PACKER="$before_packer" -DZEPRIL_DEPS="$root/out/deps" &&
       cmake --build "$before_build/windows" --target zepril_launcher_image; } >>"$bench/before.log" 2>&1; then
  tail -n 20 "$bench/before.log" >&2
  echo "bench: the launcher image of commit $before_commit failed to build (log: $bench/before.log)" >&2
  exit 1
fi
launcher_packer=$before_packer
launcher_image="$before_build/windows/launcher/zepril-launcher-image.exe"
make_launcher "$bench/tree" "$bench/ZeprilBenchBefore.exe" '{CACHE_DIR}\zepril-bench' 'Zepril Bench'
make_launcher "$bench/tree" "$bench/ZeprilBenchBeforeIndexed.exe" '{CACHE_DIR}\zepril-bench' 'Zepril Bench' \
  --indexed-warm-start
before_options=(--before "$bench/ZeprilBenchBefore.exe" --before-indexed "$bench/ZeprilBenchBeforeIndexed.exe"
                --before-image "$launcher_image"
                --before-commit "$(git -C "$root" rev-parse --short "$before_commit^{commit}")")
if [ "$have_scanner" = 1 ]; then
  make_launcher "$bench/tree" "$bench/ZeprilBenchBeforeScanner.exe" "$scanner_drive\\zepril-bench" 'Zepril Bench'
  before_options+=(--before-scanner "$bench/ZeprilBenchBeforeScanner.exe")
fi
unset launcher_packer launcher_image

zepril_root=$root
source "$root/scripts/wine-session.sh"
export WINE_LOADER

# The scanner stand-in: bench/scanner_fs.c mounted over out/bench/scanner-backing, with the
# drive letter S: of the prefix pointing at it. Its loop serves up to scanner_threads requests at
# once (libfuse's default, 10, would cap the closes in flight); no writeback cache, so that a
# close costs no more than its delay. Wine is stopped before the unmount, so that
# nothing holds the mount. The stand-in runs without WINEPREFIX, so that the session's reaping of
# the prefix's processes leaves it alone.
mount="$bench/scanner-mount"
backing="$bench/scanner-backing"
scanner_pid=
scanner_threads=64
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
  env -u WINEPREFIX "$bench/bin/scanner-fs" --backing="$backing" --delay-us=0 -f "$mount" \
    -o "max_threads=$scanner_threads,max_idle_threads=$scanner_threads" 2>"$bench/scanner-fs.log" &
  scanner_pid=$!
  for _ in $(seq 100); do
    mountpoint -q "$mount" && break
    sleep 0.05
  done
  if mountpoint -q "$mount"; then
    ln -sfn "$mount" "$WINEPREFIX/dosdevices/s:"
    scanner_options=(--scanner-mount "$mount" --scanner-drive "$scanner_drive" --scanner-threads "$scanner_threads"
                     --scanner-delays-us "${BENCH_SCANNER_DELAY_US:-2000},${BENCH_SCANNER_LONG_DELAY_US:-10000}"
                     --scanner-rounds "${BENCH_SCANNER_ROUNDS:-5},${BENCH_SCANNER_LONG_ROUNDS:-9}")
  else
    echo "bench: warning: the scanner stand-in did not mount ($(tr '\n' ' ' <"$bench/scanner-fs.log")); left out" >&2
    scanner_stop
  fi
fi

python3 "$root/bench/bench.py" --root "$root" --packer "$packer" --image "$image" \
  --link-step-commit "$link_step_commit" "${written_ref_options[@]}" "${before_options[@]}" \
  --rounds "${BENCH_ROUNDS:-7}" --pack-rounds "${BENCH_PACK_ROUNDS:-2}" "${scanner_options[@]}"

# The payload in frames against one frame: the curve of decoding threads, memory, size and
# packaging time (bench/frames.py), for the bench tree and, with BENCH_BIG=1, nine copies of it.
frames_options=(--root "$root" --packer "$packer" --image "$image" --tree "$bench/tree"
                --rounds "${BENCH_FRAMES_ROUNDS:-5}" --phases "$bench/bin/phases.exe")
python3 "$root/bench/frames.py" "${frames_options[@]}" --name bench
if [ "${BENCH_BIG:-0}" = 1 ]; then
  python3 "$root/bench/frames.py" "${frames_options[@]}" --name big --copies 9 --rounds "${BENCH_BIG_ROUNDS:-3}"
fi
