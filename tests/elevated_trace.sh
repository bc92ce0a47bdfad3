#!/usr/bin/env bash
# The descriptor of an elevated launcher's tree, shown by the system calls (Wine does not keep a
# descriptor's owner): Wine's relay trace of a cold start of a launcher packed
# requireAdministrator and of one packed asInvoker for the same tree. The elevated one makes every
# folder of its tree with security attributes, the asInvoker one with none.
# usage: elevated_trace.sh <source root> <elevated launcher.exe> <asInvoker launcher.exe> <tree>
#        (the tree below {CACHE_DIR}\zepril-tests)
set -euo pipefail
root=$1 elevated=$2 invoker=$3 name=$4
source "$root/scripts/wine-session.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"

# The second argument of every CreateDirectoryW below the tree: "<folder> <attributes pointer>".
folder_attributes() {
  TREE="\\zepril-tests\\$name" awk '
    index($0, ":Call KERNEL32.CreateDirectoryW(") {
      path = $0; sub(/^[^"]*"/, "", path); sub(/".*$/, "", path); gsub(/\\\\/, "\\", path)
      attributes = $0; sub(/^.*",/, "", attributes); sub(/\).*$/, "", attributes)
      at = index(path, ENVIRON["TREE"])
      if (at) print substr(path, at + length(ENVIRON["TREE"])), attributes
    }' "$1"
}

for side in elevated invoker; do
  rm -rf "$local_dir/zepril-tests/$name" "$local_dir/zepril-tests/$name".untrusted-*
  launcher=$elevated
  [ "$side" = invoker ] && launcher=$invoker
  status=0
  WINEDEBUG=+relay "$WINE_LOADER" "$launcher" >"$work/$side.out" 2>"$work/$side.trace" </dev/null || status=$?
  [ "$status" = 0 ] || fail "the $side cold start ended with status $status"
  folder_attributes "$work/$side.trace" | sort -u >"$work/$side.folders"
  for folder in "" "\\lib" "\\lib\\core" "\\lib\\core\\tables" "\\lib\\extra"; do
    grep -qF -- "$folder " "$work/$side.folders" || fail "the $side start made no folder '$folder': $(cat "$work/$side.folders")"
  done
  if [ "$side" = elevated ]; then
    if grep -E ' 0+$' "$work/$side.folders" >&2; then fail "the elevated start made a folder without its descriptor"; fi
  elif grep -vE ' 0+$' "$work/$side.folders" >&2; then
    fail "the asInvoker start made a folder with security attributes"
  fi
done
rm -rf "$local_dir/zepril-tests/$name"
