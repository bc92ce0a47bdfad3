#!/usr/bin/env bash
# The release's CMake package from the unpacked Linux archive: a cross-built console program and
# a data file (tests/cmake_package) packed by zepril_pack(). The build writes the launcher, which
# runs under Wine; a build with nothing changed leaves it as it was; a changed data file writes it
# again, with the new file in it.
# Environment: ZT_HOST_BUILD, ZT_WINDOWS_BUILD (the builds the release is taken from), ZT_SCRATCH.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/support/script_checks.sh"
scratch=${ZT_SCRATCH:-$(mktemp -d)}
rm -rf "$scratch" && mkdir -p "$scratch/unpacked"
version=$(sed -n 's/^set(ZEPRIL_RELEASE_VERSION "\([^"]*\)")$/\1/p' "$root/build/release_version.cmake")
tree="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/zepril-tests/cmake_package"

if ! ZEPRIL_RELEASE_DIR=$scratch/release bash "$root/scripts/release.sh" --from-builds "$ZT_HOST_BUILD" \
    "$ZT_WINDOWS_BUILD" 2>"$scratch/release.log" ||
   ! tar -xzf "$scratch/release/zepril-$version-linux-x86_64.tar.gz" -C "$scratch/unpacked"; then
  fail "the release archive: $(cat "$scratch/release.log")"
  finish "CMake package"
  exit
fi
cp -r "$root/tests/cmake_package" "$scratch/project"
launcher=$scratch/build/Greeter.exe
build() { cmake --build "$scratch/build" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log" >&2; false; }; }
# run EXPECTED_GREETING: the launcher's status and what its child printed.
run() {
  local status=0
  "$WINE_LOADER" "$launcher" 2>"$scratch/run.err" </dev/null | tr -d '\r' >"$scratch/run.out" || status=$?
  check "the launcher's status is the child's 42, not $status: $(cat "$scratch/run.err")" test "$status" = 42
  check "the child printed '$1': $(cat "$scratch/run.out")" grep -qxF "greeting: $1" "$scratch/run.out"
}

rm -rf "$tree"
if ! cmake -S "$scratch/project" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_TOOLCHAIN_FILE="$root/build/toolchain-mingw64.cmake" \
     -DCMAKE_PREFIX_PATH="$scratch/unpacked/zepril-$version" >"$scratch/configure.log" 2>&1; then
  fail "configure: $(tail -5 "$scratch/configure.log")"
  finish "CMake package"
  exit
fi
check "the first build" build
check "the first build wrote the launcher" test -f "$launcher"
check "the packer of the unpacked archive wrote it" grep -qF "$scratch/unpacked/zepril-$version/zepril-pack" \
  "$scratch/build/build.ninja"
run "hello from the staging folder"
written=$(stat -c '%Y.%y %s' "$launcher" 2>/dev/null)
sleep 1.1  # a rewrite would show in the time even on a file system of whole seconds
check "the second build" build
check "a build with nothing changed left the launcher as it was" test "$(stat -c '%Y.%y %s' "$launcher")" = "$written"
check "a build with nothing changed did not run the packer: $(cat "$scratch/build.log")" \
  bash -c "! grep -q 'Writing the launcher' '$scratch/build.log'"
printf 'a changed greeting\n' >"$scratch/project/greeting.txt"
check "the build after a change" build
check "a changed data file wrote the launcher again" test "$(stat -c '%Y.%y %s' "$launcher")" != "$written"
run "a changed greeting"
rm -rf "$tree"
finish "CMake package"
