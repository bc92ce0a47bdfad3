#!/usr/bin/env bash
# The cache benchmark: the exit after removal of an old version, the warm start by identity, and
# what both options cost a start, against the launchers of BENCH_CACHE_BEFORE_COMMIT (731308b,
# the main branch before removal that stops with the child and the warm start by identity) and
# against the one-file launcher. Measures through bench/cache_bench.py. Not part of the test suite.
#   bash bench/cache_bench.sh   # BENCH_GAP_RUNS (10), BENCH_ROUNDS (9), BENCH_COLD_ROUNDS (5),
#                               # BENCH_CACHE_BEFORE_COMMIT (731308b)
# Everything goes under out/bench/cache (the "before" commit under out/bench/cache-before*); the
# launchers unpack into the Wine prefix's {CACHE_DIR}\zepril-cbench-*. Runs its own persistent
# wineserver of out/wine-prefix and stops it at the end (do not run bench/run.sh or the test suite
# at the same time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$root/out/bench"
work="$bench/cache"
mkdir -p "$bench/bin" "$work"

bash "$root/scripts/setup.sh"
cxx=x86_64-w64-mingw32-g++-posix
# needs_build OUTPUT SOURCE...: true when OUTPUT is missing or older than a source.
needs_build() {
  local output=$1 source
  [ -f "$output" ] || return 0
  for source in "${@:2}"; do [ "$source" -nt "$output" ] && return 0; done
  return 1
}
# The programs bench/run.sh builds (the same commands), and the cache benchmark's own: the
# tests' family child (prints "ended=<precise time>" as it ends) as the removal tree's main
# program, and cache_tools.exe (the outside end time, the wait for a hold's release, a tree's
# listing with the launcher's own listing code).
if needs_build "$bench/bin/bench_child.exe" "$root/bench/bench_child.cpp"; then
  "$cxx" -O2 -static -s -Wl,--no-insert-timestamp -Wall -Wextra -Werror "$root/bench/bench_child.cpp" \
    -o "$bench/bin/bench_child.exe"
fi
if needs_build "$bench/bin/measure.exe" "$root/bench/measure.cpp"; then
  "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/measure.cpp" -o "$bench/bin/measure.exe" -lpsapi
fi
if needs_build "$bench/bin/family_child.exe" "$root/tests/children/family_child.cpp"; then
  "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/tests/children/family_child.cpp" \
    -o "$bench/bin/family_child.exe"
fi
if needs_build "$bench/bin/cache_tools.exe" "$root/bench/cache_tools.cpp" "$root/src/cache/folder_listing.cpp" \
    "$root/src/cache/admin_tree.cpp"; then
  "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror -I "$root/src" "$root/bench/cache_tools.cpp" \
    "$root/src/cache/folder_listing.cpp" "$root/src/cache/admin_tree.cpp" -o "$bench/bin/cache_tools.exe"
fi

# The trees: the benchmark tree (bench/make_tree.py, shared with bench/run.sh), the old version's
# tree (30 folders x 100 small files and the family child) and 10,000 small files in 200 folders.
python3 "$root/bench/make_tree.py" "$bench/bin/bench_child.exe" "$bench/tree"
python3 "$root/bench/cache_bench.py" make-trees --family-child "$bench/bin/family_child.exe" \
  --bench-child "$bench/bin/bench_child.exe" --out "$work"

host=${ZEPRIL_HOST_BUILD:-$root/out/host}
windows=${ZEPRIL_WINDOWS_BUILD:-$root/out/windows}
packer="$host/build/packer/zepril-pack"
image="$windows/launcher/zepril-launcher-image.exe"
if [ -f "$host/build.ninja" ] && [ -f "$windows/build.ninja" ]; then
  build_step() {
    cmake --build "$host" --target zepril-pack && cmake --build "$windows" --target zepril_launcher_image
  }
else
  build_step() {
    ZEPRIL_NO_TESTS=1 ZEPRIL_HOST_BUILD="$host" ZEPRIL_WINDOWS_BUILD="$windows" bash "$root/scripts/build.sh"
  }
fi
if ! build_step >"$work/build.log" 2>&1; then
  tail -n 20 "$work/build.log" >&2
  echo "cache bench: building the packer and the launcher image failed (whole log: $work/build.log)" >&2
  exit 1
fi

# "before": the packer and image of another commit, in a detached worktree (as bench/run.sh's
# checkout_commit does), built once.
before_commit=${BENCH_CACHE_BEFORE_COMMIT:-731308b}
before_src="$bench/cache-before-src"
before_build="$bench/cache-before"
wanted=$(git -C "$root" rev-parse "$before_commit^{commit}")
if [ "$(git -C "$before_src" rev-parse HEAD 2>/dev/null)" != "$wanted" ]; then
  rm -rf "$before_src"
  git -C "$root" worktree prune
  git -C "$root" worktree add --detach --force "$before_src" "$wanted" >/dev/null 2>&1
fi
before_image="$before_build/windows/launcher/zepril-launcher-image.exe"
if ! { cmake -S "$before_src" -B "$before_build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DZEPRIL_LAUNCHER_IMAGE="$before_image" -DZEPRIL_DEPS="$root/out/deps" &&
       cmake --build "$before_build/host" --target zepril-pack &&
       cmake -S "$before_src" -B "$before_build/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_TOOLCHAIN_FILE="$before_src/build/toolchain-mingw64.cmake" -DZEPRIL_NO_TESTS=1 \
         -DZEPRIL_PACKER="$before_build/host/build/packer/zepril-pack" -DZEPRIL_DEPS="$root/out/deps" &&
       cmake --build "$before_build/windows" --target zepril_launcher_image; } >"$work/before.log" 2>&1; then
  tail -n 20 "$work/before.log" >&2
  echo "cache bench: the packer and image of commit $before_commit failed to build (log: $work/before.log)" >&2
  exit 1
fi
before_packer="$before_build/host/build/packer/zepril-pack"

# make_launcher PACKER IMAGE APP_DIR OUTPUT.exe DIRECTORY_SPEC PRODUCT_NAME VERSION [OPTIONS...]:
# as bench/run.sh makes its launchers (main program Main.exe), written again only when an input
# is newer.
make_launcher() {
  local stamp="$4.inputs" inputs="$*"
  if [ -f "$4" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$inputs" ] && ! needs_build "$4" "$1" "$2" "$3.stamp"; then
    return
  fi
  "$1" --quiet --image "$2" --app-dir "$3" --main Main.exe --output "$4" --directory-spec "$5" \
    --product-name "$6" --version-text "$7" "${@:8}"
  echo "$inputs" >"$stamp"
}
for side in now before; do
  if [ "$side" = now ]; then p=$packer i=$image; else p=$before_packer i=$before_image; fi
  make_launcher "$p" "$i" "$work/gap-tree" "$work/Gap1-$side.exe" "{CACHE_DIR}\\zepril-cbench-gap-$side\\{VERSION}" \
    "Zepril Gap $side" 1.0 --remove-run-folder
  make_launcher "$p" "$i" "$work/gap-tree" "$work/Gap2-$side.exe" "{CACHE_DIR}\\zepril-cbench-gap-$side\\{VERSION}" \
    "Zepril Gap $side" 2.0 --remove-old-versions
  make_launcher "$p" "$i" "$bench/tree" "$work/RemoveOld-$side.exe" "{CACHE_DIR}\\zepril-cbench-rm-$side\\{VERSION}" \
    "Zepril Rm $side" 1.0 --remove-old-versions
done
make_launcher "$packer" "$image" "$work/tiny-tree" "$work/Tiny.exe" '{CACHE_DIR}\zepril-cbench-tiny' 'Zepril Tiny' 1.0
for tree in bench small; do
  if [ "$tree" = bench ]; then dir="$bench/tree"; else dir="$work/small-tree"; fi
  make_launcher "$packer" "$image" "$dir" "$work/Default-$tree.exe" "{CACHE_DIR}\\zepril-cbench-$tree-default" \
    "Zepril Default $tree" 1.0
  make_launcher "$packer" "$image" "$dir" "$work/Indexed-$tree.exe" "{CACHE_DIR}\\zepril-cbench-$tree-indexed" \
    "Zepril Indexed $tree" 1.0 --indexed-warm-start
  make_launcher "$packer" "$image" "$dir" "$work/Identity-$tree.exe" "{CACHE_DIR}\\zepril-cbench-$tree-identity" \
    "Zepril Identity $tree" 1.0 --identity-warm-start
done

zepril_root=$root
source "$root/scripts/wine-session.sh"
export WINE_LOADER
trap wine_session_stop EXIT
wine_session_start

python3 "$root/bench/cache_bench.py" measure --root "$root" --out "$work" \
  --before-commit "$(git -C "$root" rev-parse --short "$wanted")" --commit "$(git -C "$root" rev-parse --short HEAD)" \
  --gap-runs "${BENCH_GAP_RUNS:-10}" --rounds "${BENCH_ROUNDS:-9}" --cold-rounds "${BENCH_COLD_ROUNDS:-5}"
