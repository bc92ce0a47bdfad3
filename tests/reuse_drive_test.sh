#!/usr/bin/env bash
# --reuse-old-versions with the old tree on another drive letter and volume: a tmpfs mount, drive
# X: of the build's Wine prefix, is the cache base of both versions, and the new version's folder
# on it is a link to a folder of drive C:, so that the new tree lies on another volume than the old
# one (as a volume mounted in a folder). The new version takes nothing from the old tree and
# unpacks whole; the old tree is whole or gone, and the old version started again is whole.
#   reuse_drive_test.sh SOURCE_DIR LAUNCHER_DIR FIXTURE_DIR WORK_DIR
# Exits 77 (skipped) where tmpfs cannot be mounted (not root, or no mount rights).
set -euo pipefail
root=$1 launchers=$2 fixtures=$3 work=$4
zepril_root=$root
source "$root/scripts/wine-session.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
drive="$work/drive-x" letter="$WINEPREFIX/dosdevices/x:" elsewhere="$local_dir/zepril-tests/reuse_drive_c"
finish() {
  rm -f "$letter"
  if mountpoint -q "$drive" 2>/dev/null; then umount "$drive" || umount -l "$drive" || true; fi
  rm -rf "$elsewhere"
}
trap finish EXIT
finish
mkdir -p "$work" "$drive" "$elsewhere"
mount -t tmpfs -o size=16m tmpfs "$drive" 2>/dev/null || { echo "skipped: cannot mount tmpfs"; exit 77; }
ln -sfn "$drive" "$letter"
export ZEPRIL_ONEFILE_CACHE_BASE='X:\'
old_tree="$drive/zepril-tests/reuse_drive/1.0"
same_tree() { diff -r "$fixtures/reuse_v$1" "$2" >/dev/null; }
# The wineserver closes an ended launcher's hold of its tree a moment after its end.
hold_released() {
  for _ in $(seq 200); do
    [ -z "$(find /proc/[0-9]*/fd -lname "$1" 2>/dev/null | head -n 1)" ] && return 0
    sleep 0.05
  done
  fail "the hold of $1 was not released"
}

"$WINE_LOADER" "$launchers/reuse_drive_1.0.exe" >"$work/first.out" 2>&1 </dev/null || fail "1.0: $(cat "$work/first.out")"
same_tree 1 "$old_tree" || fail "1.0's tree is not the fixture's"
hold_released "$old_tree"
ln -sfn "$elsewhere" "$drive/zepril-tests/reuse_drive/2.0"
trace="$work/update.trace"
rm -f "$trace"
ZEPRIL_ONEFILE_TRACE="Z:${trace//\//\\}" "$WINE_LOADER" "$launchers/reuse_drive_2.0.exe" >"$work/update.out" 2>&1 \
  </dev/null || fail "2.0: $(cat "$work/update.out")"
grep -qF "reuse_drive\\1.0 left alone: it lies on another volume" "$trace" ||
  fail "2.0 did not leave the old tree alone for its volume: $(cat "$trace")"
! grep -q "took entry " "$trace" || fail "2.0 took files from the old tree on another volume"
same_tree 2 "$elsewhere" || fail "2.0's tree is not the fixture's"
[ ! -e "$old_tree" ] || same_tree 1 "$old_tree" || fail "the old tree is neither whole nor gone"
[ ! -e "$old_tree" ] || hold_released "$old_tree"

"$WINE_LOADER" "$launchers/reuse_drive_1.0.exe" >"$work/again.out" 2>&1 </dev/null || fail "1.0 again: $(cat "$work/again.out")"
same_tree 1 "$old_tree" || fail "1.0's tree is not whole again"
hold_released "$old_tree"
echo "ok"
