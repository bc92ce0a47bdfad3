#!/usr/bin/env bash
# The Linux release archive on a fresh Debian 12 root (debootstrap minbase, as
# ../shared/tools/fresh-machine.sh makes it), with Wine installed from Debian and nothing of this
# project's build: the archive's checksum checks, its packer needs only the C library, and it packs
# Wine's own cmd.exe into a console launcher that runs under Wine (a cold and a warm start, the
# child's exit status passed on). Run by hand as root (about 6 minutes, most of it Wine's
# installation); not part of scripts/run-tests.sh.
#   tests/fresh_root_release_check.sh [RELEASE_DIR]   (default out/release, from scripts/release.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
release=$(realpath "${1:-$root/out/release}")
version=$(sed -n 's/^set(ZEPRIL_RELEASE_VERSION "\([^"]*\)")$/\1/p' "$root/build/release_version.cmake")
archive=zepril-$version-linux-x86_64.tar.gz
[ -f "$release/$archive" ] && [ -f "$release/SHA256SUMS" ] ||
  { echo "fresh root: no $archive and SHA256SUMS in $release (run scripts/release.sh)" >&2; exit 2; }
cache=/tmp/fresh-debian.tar
if [ ! -f "$cache" ]; then
  command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
  base=$(mktemp -d /tmp/fresh-debian-base.XXXXXX)
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  echo "fresh root: making a Debian 12 root (a few minutes, once)" >&2
  debootstrap --variant=minbase \
    --include=build-essential,cmake,git,python3,ninja-build,ca-certificates,xz-utils,file \
    bookworm "$base" ${mirror:+"$mirror"} >/tmp/fresh-debian-debootstrap.log 2>&1
  tar -C "$base" -cf "$cache" . && rm -rf --one-file-system "$base"
fi
machine=$(mktemp -d /tmp/fresh-release.XXXXXX)
cleanup() {
  for m in proc sys dev; do umount -R "$machine/$m" 2>/dev/null || umount -l "$machine/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$machine"
}
trap cleanup EXIT
tar -C "$machine" -xf "$cache"
cp /etc/resolv.conf "$machine/etc/resolv.conf"
mount -t proc proc "$machine/proc"; mount --rbind /sys "$machine/sys"; mount --rbind /dev "$machine/dev"
mkdir -p "$machine/root/download"
cp "$release/$archive" "$release/SHA256SUMS" "$machine/root/download/"

in_root() { chroot "$machine" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/bash -c "$1"; }
start=$(date +%s)
in_root 'DEBIAN_FRONTEND=noninteractive apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wine64 >/dev/null' \
  >/tmp/fresh-release.apt.log 2>&1 || { echo "fresh root: installing wine64 failed, see /tmp/fresh-release.apt.log" >&2; exit 1; }
echo "fresh root: wine64 installed in $(( $(date +%s) - start )) s" >&2
in_root "set -euo pipefail
cd /root/download
sha256sum --ignore-missing -c SHA256SUMS
! command -v x86_64-w64-mingw32-gcc-posix >/dev/null || { echo 'a cross compiler is installed'; exit 1; }
mkdir -p /root/unpacked && tar -xzf $archive -C /root/unpacked
pack=/root/unpacked/zepril-$version/zepril-pack
if ldd \$pack | grep -v -E '^\s*(linux-vdso\.so|libc\.so|libm\.so|/lib64/ld-linux)' | grep -q .; then
  echo 'the packer needs more than the C library:'; ldd \$pack; exit 1
fi
\$pack --version
mkdir -p /root/app
cp \"\$(find /usr/lib -path '*x86_64-windows/cmd.exe' | head -n 1)\" /root/app/cmd.exe
\$pack --app-dir /root/app --main cmd.exe --console --output /root/Cmd.exe --product-name 'Fresh Root' --version-text 1.2
export WINEPREFIX=/root/.wine WINEDEBUG=-all
for start in cold warm; do
  status=0
  /usr/lib/wine/wine64 /root/Cmd.exe /c 'echo packed on a fresh root&& exit 7' </dev/null >/root/out.txt 2>/root/err.txt || status=\$?
  grep -q 'packed on a fresh root' /root/out.txt || { echo \"\$start start: no output\"; cat /root/out.txt /root/err.txt; exit 1; }
  [ \"\$status\" = 7 ] || { echo \"\$start start: status \$status, not 7\"; cat /root/err.txt; exit 1; }
  echo \"\$start start: the child's line and status 7\"
done
test -f /root/.wine/drive_c/users/root/AppData/Local/Fresh\ Root/1.2/cmd.exe
echo 'the launcher unpacked cmd.exe into the cache folder'
\$(command -v wineserver || echo /usr/lib/wine/wineserver64) -k 2>/dev/null || true
"
echo "fresh root: the Linux archive packs a launcher that runs under Wine ($(( $(date +%s) - start )) s in all)"
