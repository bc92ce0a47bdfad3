#!/usr/bin/env bash
# The indexed warm start, seen through the calls it makes (Wine's relay trace): after a cold
# run, a warm run creates no directory, opens no file for writing or deletion and allocates no
# decoding window; the cold run shows all three, so the search is known to find them. Before
# its child has started, neither run names another folder of the test trees (one is made
# beside the tree) in any call.
set -euo pipefail
launcher=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/wine-session.sh"
source "$here/support/trace_calls.sh"
trace=$(mktemp)
before=$(mktemp)
trap 'rm -f "$trace" "$before"' EXIT
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
rm -rf "$local_dir/zepril-tests/indexed_trace"
mkdir -p "$local_dir/zepril-tests/indexed_trace_beside"
echo "another tree's file" >"$local_dir/zepril-tests/indexed_trace_beside/app.exe"
count() { grep -cE "$1" "$trace" || true; }
writes() { changing_calls "$trace" | grep -c 'KERNEL32\.CreateFileW(' || true; }
directories='KERNEL32\.CreateDirectoryW\('
window='msvcrt\.malloc\(00020000\)'
# Calls before the child started that name a test folder other than the tree.
elsewhere() {
  launcher_before_child "$trace" >"$before"
  grep -q ':Call KERNEL32.CreateProcessW(' "$before" || { echo "the trace shows no CreateProcessW"; exit 1; }
  grep -F '\\zepril-tests\\' "$before" | grep -cvE '\\\\zepril-tests\\\\indexed_trace(\\\\|")' || true
}

WINEDEBUG=+relay "$WINE_LOADER" "$launcher" 2>"$trace" >/dev/null || true
cold="writes=$(writes) directories=$(count "$directories") window=$(count "$window")"
cold_elsewhere=$(elsewhere)
WINEDEBUG=+relay "$WINE_LOADER" "$launcher" 2>"$trace" >/dev/null
warm="writes=$(writes) directories=$(count "$directories") window=$(count "$window")"
warm_elsewhere=$(elsewhere)
rm -rf "$local_dir/zepril-tests/indexed_trace_beside"
echo "cold: $cold, calls naming another tree before the child: $cold_elsewhere"
echo "warm: $warm, calls naming another tree before the child: $warm_elsewhere"
case "$cold" in *"writes=0"*|*"directories=0"*|*"window=0"*) echo "the cold run shows no writes, directories or window: the search is broken"; exit 1;; esac
[ "$warm" = "writes=0 directories=0 window=0" ] || { echo "the warm run wrote, created or decoded"; exit 1; }
if [ "$cold_elsewhere" != 0 ] || [ "$warm_elsewhere" != 0 ]; then
  echo "a run touched another tree before its child started"
  exit 1
fi
