#!/usr/bin/env bash
# Builds the host tools (out/host) and the Windows launcher and tests (out/windows).
# Extra arguments go to the Windows configure step (for example -DZEPRIL_APP_DIR=...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
host="${ZEPRIL_HOST_BUILD:-$root/out/host}"
windows="${ZEPRIL_WINDOWS_BUILD:-$root/out/windows}"
# The host's zepril-pack looks for the launcher image where the Windows build makes it.
cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZEPRIL_LAUNCHER_IMAGE="$windows/launcher/zepril-launcher-image.exe" >/dev/null
cmake --build "$host"
# The Windows-side tests also need the host's zepril-craft.
tests=(-DZEPRIL_NO_TESTS="${ZEPRIL_NO_TESTS:-OFF}")
case "${ZEPRIL_NO_TESTS:-OFF}" in
  1|ON|on|TRUE|true|YES|yes) ;;
  *) tests+=(-DZEPRIL_CRAFT="$host/tests/tools/zepril-craft") ;;
esac
cmake -S "$root" -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/build/toolchain-mingw64.cmake" \
  "${tests[@]}" -DZEPRIL_PACKER="$host/build/packer/zepril-pack" "$@" >/dev/null
cmake --build "$windows"
