#!/usr/bin/env bash
# The indexed warm start, seen through the calls it makes (Wine's relay trace): after a cold
# run, a warm run creates no directory, opens no file for writing and allocates no decoding
# window; the cold run shows all three, so the search is known to find them.
set -euo pipefail
launcher=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/wine-session.sh"
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
rm -rf "$local_dir/zepril-tests/indexed_trace"
count() { grep -cE "$1" "$trace" || true; }
writes='KERNEL32\.CreateFileW\(.*,40000000,'
directories='KERNEL32\.CreateDirectoryW\('
window='msvcrt\.malloc\(00020000\)'

WINEDEBUG=+relay "$WINE_LOADER" "$launcher" 2>"$trace" >/dev/null || true
cold="writes=$(count "$writes") directories=$(count "$directories") window=$(count "$window")"
WINEDEBUG=+relay "$WINE_LOADER" "$launcher" 2>"$trace" >/dev/null
warm="writes=$(count "$writes") directories=$(count "$directories") window=$(count "$window")"
echo "cold: $cold"
echo "warm: $warm"
case "$cold" in *"writes=0"*|*"directories=0"*|*"window=0"*) echo "the cold run shows no writes, directories or window: the search is broken"; exit 1;; esac
[ "$warm" = "writes=0 directories=0 window=0" ] || { echo "the warm run wrote, created or decoded"; exit 1; }
