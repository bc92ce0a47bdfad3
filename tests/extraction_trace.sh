#!/usr/bin/env bash
# Update in place shown by the system calls: Wine's relay trace of a cold and of a warm run of
# one launcher. The cold run opens every file for writing and creates the missing folders
# (climbing, then top down, each once); the warm run creates no folder and opens nothing for
# writing or deletion. Before its child has started, a run changes nothing but its own tree,
# lock and record, and touches no other tree: with an older launcher given, the older tree is
# made before each run, and is gone after it (removed once the child had started).
# usage: extraction_trace.sh <source root> <launcher.exe> <tree> <expected folder calls>
#                            [<older launcher.exe> <older tree>]
# (trees below {CACHE_DIR}\zepril-tests, "/" between their folders)
set -euo pipefail
root=$1 launcher=$2 name=$3 expected=$4 older=${5:-} older_name=${6:-}
source "$root/scripts/wine-session.sh"
source "$root/tests/support/trace_calls.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
# A tree as the trace writes it: backslashes doubled.
in_trace() { local path="\\zepril-tests\\${1//\//\\}"; printf '%s' "${path//\\/\\\\}"; }
tree_text=$(in_trace "$name")
tree_pattern=$(printf '%s' "$tree_text" | sed 's/[.\\]/\\&/g')

rm -rf "$local_dir/zepril-tests/$name"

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
  TREE="\\zepril-tests\\${name//\//\\}\\" awk -v fn="$1" '
    index($0, ":Call KERNEL32." fn "(") {
      split($0, parts, ":"); thread = parts[1]
      path = $0; sub(/^[^"]*"/, "", path); sub(/".*$/, "", path); gsub(/\\\\/, "\\", path)
      tree = ENVIRON["TREE"]; at = index(path, tree); pending[thread] = at ? substr(path, at + length(tree)) : ""
    }
    index($0, ":Ret  KERNEL32." fn "(") {
      split($0, parts, ":"); thread = parts[1]
      if (pending[thread] != "") { sub(/.*retval=/, ""); sub(/ .*/, ""); print pending[thread], $0 + 0 }
      pending[thread] = ""
    }' "$2"
}

# The older launcher's tree, made (again) before a run.
make_older_tree() {
  [ -n "$older" ] || return 0
  "$WINE_LOADER" "$older" >/dev/null 2>&1 </dev/null || fail "the older launcher failed"
  [ -d "$local_dir/zepril-tests/$older_name" ] || fail "the older launcher made no tree"
  # Wine's console host of the older run's child keeps the tree's inherited hold a moment longer.
  sleep 2
}

# Before its child started, the run changed nothing but its tree, lock and record, and touched
# no other tree, which is gone after it.
check_before_child() {
  launcher_before_child "$work/$1.trace" >"$work/$1.before"
  grep -q ':Call KERNEL32.CreateProcessW(' "$work/$1.before" || fail "$1: the trace shows no CreateProcessW"
  if changing_calls "$work/$1.before" |
     grep -vE "$tree_pattern(\\\\\\\\|\")|\\\\\\\\ZeprilOnefile(\\\\\\\\(trees|locks))?(\\\\\\\\|\")" >&2; then
    fail "the $1 run changed something outside its tree before its child started"
  fi
  [ -n "$older" ] || return 0
  local older_text
  older_text=$(in_trace "$older_name")
  if grep -F "$older_text" "$work/$1.before" | head -3 >&2; then
    fail "the $1 run touched another tree before its child started"
  fi
  grep -q -F "$older_text" "$work/$1.trace" || fail "the $1 run never looked at the older tree"
  [ ! -e "$local_dir/zepril-tests/$older_name" ] || fail "the $1 run left the older tree"
}

make_older_tree
run cold
calls_below_tree CreateDirectoryW "$work/cold.trace" >"$work/cold.folders"
diff -u "$expected" "$work/cold.folders" >&2 || fail "the cold run's folder calls differ from $expected"
opens_below_tree='KERNEL32\.CreateFileW\([0-9a-f]+ L"[^"]*'"$tree_pattern"'\\\\[^"]*",'
written=$(changing_calls "$work/cold.trace" | grep -cE "$opens_below_tree" || true)
[ "$written" = 9 ] || fail "the cold run opened $written files for writing, not the fixture's 9"
check_before_child cold

make_older_tree
run warm 7
if grep -E 'CreateDirectoryW' "$work/warm.trace" >&2 ||
   changing_calls "$work/warm.trace" | grep -E "$tree_pattern" >&2; then
  fail "the warm run created a folder or opened a file for writing"
fi
check_before_child warm
if changing_calls "$work/warm.before" | grep . >&2; then
  fail "the warm run changed something before its child started"
fi
checked=$(grep -cE "${opens_below_tree}80000000," "$work/warm.trace" || true)
[ "$checked" -ge 9 ] || fail "the warm run read only $checked files: the trace does not show the checksum pass"
# Without ZEPRIL_ONEFILE_TRACE the decision trace costs one lookup of it and nothing else: no
# clock of its own (GetProcessTimes) and no trace file.
for run in cold warm; do
  launcher_before_child "$work/$run.trace" >"$work/$run.launcher"
  lookups=$(grep -c 'GetEnvironmentVariableW([0-9a-f]* L"ZEPRIL_ONEFILE_TRACE"' "$work/$run.launcher" || true)
  [ "$lookups" = 1 ] || fail "the $run run looked ZEPRIL_ONEFILE_TRACE up $lookups times, not once"
  if grep -E ':Call KERNEL32\.GetProcessTimes\(' "$work/$run.launcher" >&2; then
    fail "the $run run without ZEPRIL_ONEFILE_TRACE read its process times"
  fi
done
