#!/usr/bin/env bash
# The release archives: made twice from the same builds, the same bytes; SHA256SUMS checks them;
# each holds its platform's packer, the image, README, LICENSE, THIRD-PARTY-NOTICES and the CMake
# package below zepril-<version>/, owned by root, with one time, programs executable.
# Environment: ZT_HOST_BUILD, ZT_WINDOWS_BUILD (the builds to take the release from), ZT_SCRATCH.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/support/script_checks.sh"
scratch=${ZT_SCRATCH:-$(mktemp -d)}
rm -rf "$scratch" && mkdir -p "$scratch"
version=$(sed -n 's/^set(ZEPRIL_RELEASE_VERSION "\([^"]*\)")$/\1/p' "$root/build/release_version.cmake")
top=zepril-$version
linux=$top-linux-x86_64.tar.gz windows=$top-windows-x86_64.zip

for round in 1 2; do
  if ! ZEPRIL_RELEASE_DIR=$scratch/$round bash "$root/scripts/release.sh" --from-builds "$ZT_HOST_BUILD" \
      "$ZT_WINDOWS_BUILD" 2>"$scratch/release.log"; then
    fail "release.sh, round $round: $(cat "$scratch/release.log")"
    finish "release archives"
    exit
  fi
done
for file in "$linux" "$windows" SHA256SUMS; do
  check "$file is the same on a rebuild" cmp "$scratch/1/$file" "$scratch/2/$file"
done
check "sha256sum -c SHA256SUMS" bash -c "cd '$scratch/1' && sha256sum --quiet -c SHA256SUMS"
check "SHA256SUMS names both archives" \
  test "$(sed 's/^[0-9a-f]\{64\}  //' "$scratch/1/SHA256SUMS" | tr '\n' ' ')" = "$linux $windows "

common="$top/ $top/LICENSE $top/README.txt $top/THIRD-PARTY-NOTICES $top/lib/ $top/lib/cmake/ $top/lib/cmake/ZeprilPack/
$top/lib/cmake/ZeprilPack/ZeprilPackConfig.cmake $top/lib/cmake/ZeprilPack/ZeprilPackConfigVersion.cmake
$top/lib/cmake/ZeprilPack/ZeprilPackStamp.cmake $top/zepril-launcher-image.exe"
expected_linux=$(echo $common "$top/zepril-pack" | tr ' ' '\n')
expected_windows=$(echo $common "$top/zepril-pack.exe" | tr ' ' '\n')
# name mode owner time, a line an entry
tar -tvzf "$scratch/1/$linux" --numeric-owner --full-time |
  awk '{print $6, $1, $2, $4, $5}' >"$scratch/linux.list"
check "the Linux archive's entries, in order: $(cut -d' ' -f1 "$scratch/linux.list" | tr '\n' ' ')" \
  test "$(cut -d' ' -f1 "$scratch/linux.list")" = "$expected_linux"
check "the Linux archive's owners and times are one: $(cut -d' ' -f3- "$scratch/linux.list" | sort -u | tr '\n' ' ')" \
  test "$(cut -d' ' -f3- "$scratch/linux.list" | sort -u | wc -l)" = 1
check "the Linux archive's owner is root" test "$(cut -d' ' -f3 "$scratch/linux.list" | sort -u)" = 0/0
check "the Linux packer and the image are executable, the rest not" \
  test "$(awk '$2 ~ /^-rwx/ {print $1}' "$scratch/linux.list" | tr '\n' ' ')" = \
       "$top/zepril-launcher-image.exe $top/zepril-pack "
python3 - "$scratch/1/$windows" >"$scratch/windows.list" <<'PY'
import sys, zipfile
for info in zipfile.ZipFile(sys.argv[1]).infolist():
    print(info.filename, oct(info.external_attr >> 16), '%04d-%02d-%02d %02d:%02d:%02d' % info.date_time)
PY
check "the Windows archive's entries, in order: $(cut -d' ' -f1 "$scratch/windows.list" | tr '\n' ' ')" \
  test "$(cut -d' ' -f1 "$scratch/windows.list")" = "$expected_windows"
check "the Windows archive's times are one" test "$(cut -d' ' -f3- "$scratch/windows.list" | sort -u | wc -l)" = 1
check "the Windows packer and the image are executable in the zip" \
  test "$(awk '$2 == "0o100755" {print $1}' "$scratch/windows.list" | tr '\n' ' ')" = \
       "$top/zepril-launcher-image.exe $top/zepril-pack.exe "
mkdir -p "$scratch/unpacked"
tar -xzf "$scratch/1/$linux" -C "$scratch/unpacked"
for file in zepril-pack zepril-launcher-image.exe; do
  check "the archive's $file is the folder's" cmp "$scratch/unpacked/$top/$file" "$scratch/1/$top/$file"
done
check "the notices name Zstandard, zlib and the mingw-w64 runtime" \
  bash -c "grep -q 'For Zstandard software' '$scratch/unpacked/$top/THIRD-PARTY-NOTICES' &&
           grep -q 'Jean-loup Gailly and Mark Adler' '$scratch/unpacked/$top/THIRD-PARTY-NOTICES' &&
           grep -q 'the mingw-w64 project' '$scratch/unpacked/$top/THIRD-PARTY-NOTICES'"
finish "release archives"
