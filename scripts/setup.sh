#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently, on Debian 12 as root:
# the mingw-w64 cross compiler, zlib for Windows, Wine, host zstd/zlib, GoogleTest sources, Xvfb
# (the progress window's tests), xxhash.h (the packers' payload digest, used header-only),
# python3 (the release archives), and builds of Debian's own libzstd source package under
# out/deps: the launcher's decompression-only Windows library (zstd/lib/libzstd.a) and, for the
# packers, complete multithreaded static libraries for Windows (zstd-windows-mt) and for the
# host (zstd-host-mt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="$root/out/deps"

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          libz-mingw-w64-dev wine64 libzstd-dev zlib1g-dev googletest cmake ninja-build
          zstd dpkg-dev g++ make pkg-config osslsigncode openssl xvfb libxxhash-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

src_list=/etc/apt/sources.list.d/zepril-debian-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
  cat > "$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ ! -f "$deps/zstd/lib/libzstd.a" ]; then
  [ ${#missing[@]} -gt 0 ] && need_update=1
fi
if [ "$need_update" = 1 ]; then
  echo "setup: apt-get update" >&2
  apt-get update -qq >/dev/null 2>&1 || apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# zstd for Windows, decompression only, from Debian's source package.
mkdir -p "$deps"
if [ ! -f "$deps/zstd/lib/libzstd.a" ] || [ ! -f "$deps/zstd/programs/zstd.exe" ]; then
  if [ ! -d "$deps/zstd" ]; then
    echo "setup: fetching Debian's libzstd source package" >&2
    rm -rf "$deps/zstd-src" && mkdir -p "$deps/zstd-src"
    if ! (cd "$deps/zstd-src" && apt-get source -qq libzstd >/dev/null 2>&1); then
      apt-get update -qq >/dev/null 2>&1 || true
      (cd "$deps/zstd-src" && apt-get source -qq libzstd >/dev/null)
    fi
    dir=$(find "$deps/zstd-src" -maxdepth 1 -mindepth 1 -type d -name 'libzstd-*' | head -n 1)
    mv "$dir" "$deps/zstd"
  fi
  echo "setup: building libzstd for Windows" >&2
  make -s -C "$deps/zstd/lib" -j"$(nproc)" libzstd.a \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 \
    CFLAGS="-O2" >/dev/null
  # The command-line tool for Windows, a baseline for the benchmarks.
  make -s -C "$deps/zstd/programs" -j"$(nproc)" zstd-release \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar WINDRES=x86_64-w64-mingw32-windres \
    ZSTD_LEGACY_SUPPORT=0 HAVE_ZLIB=0 HAVE_LZMA=0 HAVE_LZ4=0 HAVE_THREAD=1 \
    LDFLAGS="-static" EXT=.exe >/dev/null 2>&1 || echo "setup: zstd.exe not built (benchmarks only)" >&2
fi
# The packers' libraries: compression and ZSTD_MULTITHREAD (lib/common/threading.c has a native
# Windows implementation, so the Windows one needs no pthreads), each in a build directory of its
# own so that the launcher keeps its library. Debian's libzstd.a is single-threaded, so the host
# one is built here too, for a packer that links zstd statically.
build_packer_zstd() {  # NAME CC AR
  local dir="$deps/zstd-$1-mt"
  [ -f "$dir/static/libzstd.a" ] && return 0
  echo "setup: building the multithreaded libzstd ($1)" >&2
  make -s -C "$deps/zstd/lib" -j"$(nproc)" "$dir/static/libzstd.a" BUILD_DIR="$dir" \
    CC="$2" AR="$3" CPPFLAGS="-DZSTD_MULTITHREAD" \
    ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 >/dev/null
}
build_packer_zstd windows x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-ar
build_packer_zstd host gcc ar
echo "setup: ready" >&2
