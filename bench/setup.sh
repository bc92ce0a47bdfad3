#!/usr/bin/env bash
# The benchmark's own set-up, idempotent, on Debian 12 as root: Debian's fuse3 and
# libfuse3-dev for the scanner stand-in, imagemagick for the progress window's screenshots, and the stand-in itself (bench/scanner_fs.c) built into
# out/bench/bin/scanner-fs. Exits 0 with a warning when FUSE is not available here, so that the
# rest of the benchmark still runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/out/bench/bin"
mkdir -p "$bin"

packages=(fuse3 libfuse3-dev pkg-config imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench setup: installing ${missing[*]}" >&2
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
    apt-get update -qq >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
      { echo "bench setup: warning: could not install ${missing[*]}; the scanner stand-in is left out" >&2; exit 0; }
  fi
fi
if [ ! -e /dev/fuse ]; then
  echo "bench setup: warning: no /dev/fuse; the scanner stand-in is left out" >&2
  exit 0
fi
if [ ! -x "$bin/scanner-fs" ] || [ "$root/bench/scanner_fs.c" -nt "$bin/scanner-fs" ]; then
  # shellcheck disable=SC2046
  gcc -O2 -Wall -Wextra -Werror $(pkg-config --cflags fuse3) "$root/bench/scanner_fs.c" \
    -o "$bin/scanner-fs" $(pkg-config --libs fuse3)
fi
