#!/usr/bin/env bash
# A launcher that dies while it updates its tree (killed at several points) frees the update
# lock, and the next launcher repairs the file it left cut short: it finishes, and its child
# finds every file whole.
set -euo pipefail
launcher=$1
list=$2
tree_name=${3:-concurrent_kill}  # the launcher's tree under zepril-tests
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/wine-session.sh"
tree="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/zepril-tests/$tree_name"
list_windows="Z:$(echo "$list" | tr '/' '\\')"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
failures=0
for delay in 0 0.02 0.05 0.1; do
  rm -rf "$tree"
  ZT_VERIFY="$list_windows" "$WINE_LOADER" "$launcher" >/dev/null 2>&1 &
  doomed=$!
  # Killed once it has begun to write (its tree exists), then after the delay.
  for _ in $(seq 1 2000); do [ -d "$tree" ] && break; sleep 0.005; done
  sleep "$delay"
  kill -9 "$doomed" 2>/dev/null || true
  wait "$doomed" 2>/dev/null || true
  # Killed while starting its child, Wine can leave the child half made: a process under the
  # launcher's name that waits forever. End it by its pid.
  for stray in $(pgrep -f "launchers.$(basename "$launcher")" || true); do
    [ "$(ps -o ppid= -p "$stray" | tr -d ' ')" = 1 ] && kill -9 "$stray" 2>/dev/null || true
  done
  status=0
  ZT_VERIFY="$list_windows" ZT_EXIT_CODE=7 timeout 120 "$WINE_LOADER" "$launcher" >"$output" 2>&1 || status=$?
  verdict=$(grep -a '^verify=' "$output" | tr -d '\r' || true)
  echo "killed ${delay}s into the update: next launcher's status $status, child's $verdict"
  if [ "$status" != 7 ] || [ "$verdict" != "verify=ok" ]; then
    failures=$((failures + 1))
    cat "$output"
  fi
done
rm -rf "$tree"
[ "$failures" = 0 ]
