#!/usr/bin/env bash
# Update in place shown by the system calls: Wine's relay trace of a cold and of a warm run of
# one launcher. The cold run opens every file for writing and creates the missing folders
# (climbing, then top down, each once); the warm run creates no folder and opens nothing for
# writing.
# usage: extraction_trace.sh <source root> <launcher.exe> <tree name> <expected folder calls>
set -euo pipefail
root=$1 launcher=$2 name=$3 expected=$4
source "$root/scripts/wine-session.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/zepril-tests/"$name"

# run <label> [exit code for the child]: the launcher's status, its trace in <label>.trace
run() {
  local status=0
  ZT_EXIT_CODE=${2:-0} WINEDEBUG=+relay "$WINE_LOADER" "$launcher" >"$work/$1.out" 2>"$work/$1.trace" </dev/null || status=$?
  [ "$status" = "${2:-0}" ] || fail "$1 run ended with status $status: $(grep -v ':Call\|:Ret' "$work/$1.trace" | tail -5)"
  grep -q '^argc=' "$work/$1.out" || fail "$1 run did not start the child"
}

# Calls of one function whose first argument is a path below the tree, with their results:
# "<path relative to the tree> <retval>" in call order.
calls_below_tree() {
  awk -v fn="$1" -v tree="\\\\zepril-tests\\\\$name\\\\" '
    index($0, ":Call KERNEL32." fn "(") {
      split($0, parts, ":"); thread = parts[1]
      path = $0; sub(/^[^"]*"/, "", path); sub(/".*$/, "", path); gsub(/\\\\/, "\\", path)
      at = index(path, tree); pending[thread] = at ? substr(path, at + length(tree)) : ""
    }
    index($0, ":Ret  KERNEL32." fn "(") {
      split($0, parts, ":"); thread = parts[1]
      if (pending[thread] != "") { sub(/.*retval=/, ""); sub(/ .*/, ""); print pending[thread], $0 + 0 }
      pending[thread] = ""
    }' "$2"
}

run cold
calls_below_tree CreateDirectoryW "$work/cold.trace" >"$work/cold.folders"
diff -u "$expected" "$work/cold.folders" >&2 || fail "the cold run's folder calls differ from $expected"
written=$(grep -cE 'KERNEL32\.CreateFileW\([0-9a-f]+ L"[^"]*\\\\zepril-tests\\\\'"$name"'\\\\[^"]*",40000000,' "$work/cold.trace" || true)
[ "$written" = 9 ] || fail "the cold run opened $written files for writing, not the fixture's 9"

run warm 7
if grep -E 'CreateDirectoryW|KERNEL32\.CreateFileW\([0-9a-f]+ L"[^"]*",40000000,' "$work/warm.trace" >&2; then
  fail "the warm run created a folder or opened a file for writing"
fi
checked=$(grep -cE 'KERNEL32\.CreateFileW\([0-9a-f]+ L"[^"]*\\\\zepril-tests\\\\'"$name"'\\\\[^"]*",80000000,' "$work/warm.trace" || true)
[ "$checked" -ge 9 ] || fail "the warm run read only $checked files: the trace does not show the checksum pass"
