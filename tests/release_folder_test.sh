#!/usr/bin/env bash
# The release folder, copied to a place outside the checkout and used there with a PATH that has
# no compiler, linker or cmake: both packers print the release version, which the image and the
# launchers written from it carry too (in the launcher record); the packers need nothing but the
# system (ldd, the DLL imports), write the same launcher byte for byte from a tree with names
# outside ASCII (same --threads and SOURCE_DATE_EPOCH; with every part the writer can add, too),
# and that launcher runs under Wine and unpacks the tree as it was.
# Environment: ZT_HOST_BUILD, ZT_WINDOWS_BUILD (the builds to take the folder from),
# ZT_REPORT_CHILD (the application's main executable), ZT_SCRATCH (scratch folder).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/support/script_checks.sh"
scratch=${ZT_SCRATCH:-$(mktemp -d)}
rm -rf "$scratch" && mkdir -p "$scratch"
version=$(sed -n 's/^set(ZEPRIL_RELEASE_VERSION "\([^"]*\)")$/\1/p' "$root/build/release_version.cmake")

if ! ZEPRIL_RELEASE_DIR=$scratch/release bash "$root/scripts/release.sh" --from-builds "$ZT_HOST_BUILD" \
    "$ZT_WINDOWS_BUILD" 2>"$scratch/release.log"; then
  fail "release.sh: $(cat "$scratch/release.log")"
  finish "release folder"
  exit
fi
check "the folder holds the packers, the image, the README, the license, the notices and the CMake package" \
  test "$(ls "$scratch/release/zepril-$version" | tr '\n' ' ')" = \
       "LICENSE README.txt THIRD-PARTY-NOTICES lib zepril-launcher-image.exe zepril-pack zepril-pack.exe "

outside=$(mktemp -d /tmp/zepril-release-test.XXXXXX)
trap 'rm -rf "$outside"' EXIT
cp -r "$scratch/release/zepril-$version" "$outside/zepril"
mkdir "$outside/bin"  # the whole PATH: nothing in it
tool_path=$outside/bin
for tool in cc gcc g++ c++ ld x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-ld \
            cmake make; do
  if PATH=$tool_path command -v "$tool" >/dev/null; then fail "$tool is on the test's PATH"; fi
done
linux_pack() { env PATH="$tool_path" SOURCE_DATE_EPOCH=1700000000 "$outside/zepril/zepril-pack" "$@"; }
windows_pack() {
  env PATH="$tool_path" SOURCE_DATE_EPOCH=1700000000 "$WINE_LOADER" "$outside/zepril/zepril-pack.exe" "$@"
}

# What the packers need from the system.
check "the Linux packer needs only the C library: $(ldd "$outside/zepril/zepril-pack" | tr '\n' ' ')" \
  bash -c "! ldd '$outside/zepril/zepril-pack' |
           grep -v -E '^\s*(linux-vdso\.so|libc\.so|libm\.so|/lib64/ld-linux)' | grep -q ."
imports=$(x86_64-w64-mingw32-objdump -p "$outside/zepril/zepril-pack.exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
check "the Windows packer imports only KERNEL32 and msvcrt: $imports" test "$imports" = "KERNEL32.dll msvcrt.dll "

# The version stamp.
check "Linux packer --version: $(linux_pack --version 2>&1)" \
  test "$(linux_pack --version 2>&1)" = "zepril-pack $version"
check "Windows packer --version: $(windows_pack --version 2>&1)" \
  test "$(windows_pack --version 2>&1 | tr -d '\r')" = "zepril-pack $version"

# The release version in a launcher record, read back with binutils: the image's, and that of
# a launcher written from it.
record_release() {
  x86_64-w64-mingw32-objcopy -O binary --only-section=.zeprec "$1" "$scratch/record.bin" &&
    head -c 32 "$scratch/record.bin" | tail -c 24 | tr -d '\0'
}
check "the image's record is of release $version: $(record_release "$outside/zepril/zepril-launcher-image.exe")" \
  test "$(record_release "$outside/zepril/zepril-launcher-image.exe")" = "$version"

# An application with names outside ASCII; its main executable is the report child.
app=$outside/app
acute=$'\xcc\x81'
for name in "Ελληνικά/Αρχείο.txt" "日本語/中文/文件.dat" "😀 emoji.bin" "Cafe${acute}.txt" "Café.txt"; do
  mkdir -p "$app/$(dirname "$name")"
  printf 'contents of %s\n' "$name" >"$app/$name"
done
mkdir -p "$app/程序"
cp "$ZT_REPORT_CHILD" "$app/程序/главный.exe"
unpacked=$outside/unpacked
spec=$(winpath "$unpacked")\\{VERSION}
mkdir -p "$outside/linux" "$outside/windows"
common=(--main "程序/главный.exe" --directory-spec "$spec" --product-name "Prüfung" --version-text 2.0.1 --level 3
        --threads 2 --quiet)
if ! linux_pack --app-dir "$app" --output "$outside/linux/Prüfung.exe" "${common[@]}" 2>"$scratch/stderr"; then
  fail "Linux packer from the release folder: $(cat "$scratch/stderr")"
elif ! windows_pack --app-dir "$(winpath "$app")" --output "$(winpath "$outside/windows/Prüfung.exe")" "${common[@]}" \
    2>"$scratch/stderr"; then
  fail "Windows packer from the release folder: $(cat "$scratch/stderr")"
elif ! cmp "$outside/linux/Prüfung.exe" "$outside/windows/Prüfung.exe" >&2; then
  fail "the two packers wrote different launchers"
elif [ "$(record_release "$outside/windows/Prüfung.exe")" != "$version" ]; then
  fail "the written launcher's record is not of release $version"
else
  pass
  # The launcher the Windows packer wrote runs and unpacks the tree as it was.
  env PATH="$tool_path" "$WINE_LOADER" "$outside/windows/Prüfung.exe" "ärg one" >"$scratch/run.out" 2>"$scratch/run.err"
  status=$?
  if [ "$status" != 0 ] || ! tr -d '\r' <"$scratch/run.out" | grep -qx 'argtext\[1\]=ärg one'; then
    fail "the launcher: status $status, output: $(cat "$scratch/run.out" "$scratch/run.err")"
  else
    check "the unpacked tree differs from the application" diff -r "$app" "$unpacked/2.0.1"
  fi
fi

# The other parts of a launcher the writer makes: index, console subsystem, version block texts,
# administrator manifest, an icon file. The same bytes from both packers again.
cp "$root/build/resources/app.ico" "$outside/ikon ü.ico"
more=(--indexed-warm-start --console --company-name "Ωmega Ltd" --copyright "© 2026"
      --execution-level requireAdministrator)
if ! linux_pack --app-dir "$app" --output "$outside/linux/more.exe" "${common[@]}" "${more[@]}" \
    --icon "$outside/ikon ü.ico" 2>"$scratch/stderr"; then
  fail "Linux packer, more options: $(cat "$scratch/stderr")"
elif ! windows_pack --app-dir "$(winpath "$app")" --output "$(winpath "$outside/windows/more.exe")" "${common[@]}" \
    "${more[@]}" --icon "$(winpath "$outside/ikon ü.ico")" 2>"$scratch/stderr"; then
  fail "Windows packer, more options: $(cat "$scratch/stderr")"
else
  check "more options: the two packers wrote different launchers" \
    cmp "$outside/linux/more.exe" "$outside/windows/more.exe"
fi

finish "release folder"
