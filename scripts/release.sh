#!/usr/bin/env bash
# Builds the release folder out/release/zepril-<version>/: the Linux packer (static C++ runtime
# and zstd, so that it runs on a Debian machine without this project's build), the Windows
# packer, the launcher image both write launchers from, a README, LICENSE, THIRD-PARTY-NOTICES
# and the CMake package (lib/cmake/ZeprilPack). The packers are stripped; the folder is made
# anew each time, and a rebuild in the same checkout gives the same bytes. Beside it go the
# archives for each platform, zepril-<version>-linux-x86_64.tar.gz and
# zepril-<version>-windows-x86_64.zip, and their SHA256SUMS; their entries carry the time of the
# checkout's last commit (SOURCE_DATE_EPOCH when set), so that they too are the same on a rebuild.
#   bash scripts/release.sh                         set-up, release builds, folder
#   bash scripts/release.sh --from-builds HOST WIN  the folder only, from builds that exist
# Environment: ZEPRIL_RELEASE_DIR (where the folder goes, default out/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release_dir=${ZEPRIL_RELEASE_DIR:-$root/out/release}
version=$(sed -n 's/^set(ZEPRIL_RELEASE_VERSION "\([^"]*\)")$/\1/p' "$root/build/release_version.cmake")
[ -n "$version" ] || { echo "release: no ZEPRIL_RELEASE_VERSION in build/release_version.cmake" >&2; exit 1; }

if [ "${1:-}" = --from-builds ]; then
  [ $# = 3 ] || { echo "release: usage: scripts/release.sh [--from-builds HOST_BUILD WINDOWS_BUILD]" >&2; exit 2; }
  host=$2 windows=$3
else
  [ $# = 0 ] || { echo "release: usage: scripts/release.sh [--from-builds HOST_BUILD WINDOWS_BUILD]" >&2; exit 2; }
  host=$root/out/release-build/host windows=$root/out/release-build/windows
  bash "$root/scripts/setup.sh"
  ZEPRIL_HOST_BUILD=$host ZEPRIL_WINDOWS_BUILD=$windows ZEPRIL_NO_TESTS=ON bash "$root/scripts/build.sh"
fi

linux_packer=$host/build/packer/zepril-pack
windows_packer=$windows/build/packer/zepril-pack.exe
image=$windows/launcher/zepril-launcher-image.exe
for file in "$linux_packer" "$windows_packer" "$image"; do
  [ -f "$file" ] || { echo "release: $file is missing (build first)" >&2; exit 1; }
done

# What a plain machine has: the C library on Linux, DLLs that ship with Windows.
if ldd "$linux_packer" | grep -v -E '^\s*(linux-vdso\.so|libc\.so|libm\.so|/lib64/ld-linux)' | grep -q .; then
  echo "release: the Linux packer needs shared libraries a plain machine may lack:" >&2
  ldd "$linux_packer" >&2
  exit 1
fi
for exe in "$windows_packer" "$image"; do
  extra=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' |
          grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|advapi32\.dll|shell32\.dll|user32\.dll|ntdll\.dll' || true)
  [ -z "$extra" ] || { echo "release: $exe imports $extra" >&2; exit 1; }
done

folder=$release_dir/zepril-$version
rm -rf "$folder"
mkdir -p "$folder"
strip -o "$folder/zepril-pack" "$linux_packer"
# strip gives a PE file the current time as its time stamp unless SOURCE_DATE_EPOCH says otherwise.
SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip -o "$folder/zepril-pack.exe" "$windows_packer"
cp "$image" "$folder/zepril-launcher-image.exe"
sed "s/@VERSION@/$version/g" "$root/build/release/README.txt" >"$folder/README.txt"
cp "$root/LICENSE" "$root/THIRD-PARTY-NOTICES" "$folder/"
package=$folder/lib/cmake/ZeprilPack
mkdir -p "$package"
cp "$root/build/release/cmake/ZeprilPackConfig.cmake" "$root/build/release/cmake/ZeprilPackStamp.cmake" "$package/"
sed -e "s/@VERSION@/$version/g" -e "s/@VERSION_MAJOR@/${version%%.*}/g" \
  "$root/build/release/cmake/ZeprilPackConfigVersion.cmake.in" >"$package/ZeprilPackConfigVersion.cmake"

seconds=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
rm -f "$release_dir/zepril-$version-linux-x86_64.tar.gz" "$release_dir/zepril-$version-windows-x86_64.zip" \
  "$release_dir/SHA256SUMS"
python3 "$root/scripts/release_archives.py" "$folder" "$release_dir" "$version" "$seconds"
echo "release: $folder, its archives and SHA256SUMS in $release_dir" >&2
