#!/usr/bin/env bash
# Packages an application directory into one finished launcher executable: a short way to call
# the built zepril-pack (all options, defaults and checks are the program's; see --help).
#   scripts/package.sh --app-dir DIR --main RELATIVE_EXE --output OUT.exe [options]
# It builds nothing and installs nothing: zepril-pack and the launcher image come from
# scripts/build.sh. ZEPRIL_HOST_BUILD names the host build (default out/host).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packer="${ZEPRIL_HOST_BUILD:-$root/out/host}/build/packer/zepril-pack"
if [ ! -x "$packer" ]; then
  echo "package: $packer is not built; run scripts/build.sh first" >&2
  exit 2
fi
exec "$packer" "$@"
