#!/usr/bin/env bash
# The fallback on real media: a launcher whose directory spec is on a read-only drive runs from
# its fallback tree, with its exit status, whether the folder is there or not; one whose directory spec is on a full drive does not
# fall back and fails as it would without a fallback. The drives are small tmpfs mounts given
# drive letters of the build's Wine prefix.
#   fallback_media_test.sh SOURCE_DIR LAUNCHER_DIR WORK_DIR
# Exits 77 (skipped) where tmpfs cannot be mounted (not root, or no mount rights).
set -euo pipefail
root=$1 launchers=$2 work=$3
zepril_root=$root
source "$root/scripts/wine-session.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
readonly_mount="$work/read-only" full_mount="$work/full"
readonly_letter="$WINEPREFIX/dosdevices/r:" full_letter="$WINEPREFIX/dosdevices/f:"
finish() {
  rm -f "$readonly_letter" "$full_letter"
  for mount in "$readonly_mount" "$full_mount"; do
    if mountpoint -q "$mount" 2>/dev/null; then umount "$mount" || umount -l "$mount" || true; fi
  done
  rm -rf "$local_dir/zepril-tests/media_readonly" "$local_dir/zepril-tests/media_full"
}
trap finish EXIT
finish
mkdir -p "$readonly_mount" "$full_mount"
mount -t tmpfs -o ro,size=64k tmpfs "$readonly_mount" 2>/dev/null || { echo "skipped: cannot mount tmpfs"; exit 77; }
mount -t tmpfs -o size=256k tmpfs "$full_mount" || fail "could not mount the full drive"
ln -sfn "$readonly_mount" "$readonly_letter"
ln -sfn "$full_mount" "$full_letter"

status=0
ZT_EXIT_CODE=7 "$WINE_LOADER" "$launchers/media_readonly.exe" >"$work/readonly.out" 2>"$work/readonly.err" </dev/null || status=$?
[ "$status" = 7 ] || fail "the read-only drive's launcher ended with $status: $(cat "$work/readonly.err")"
grep -qF 'self=C:\users\' "$work/readonly.out" && grep -qF 'zepril-tests\media_readonly\app\app.exe' "$work/readonly.out" ||
  fail "the read-only drive's launcher did not run from its fallback: $(grep '^self=' "$work/readonly.out")"

# The same drive with the folder there (as a portable copy leaves it): no file can be made in it.
rm -rf "$local_dir/zepril-tests/media_readonly"
mount -o remount,rw "$readonly_mount" && mkdir "$readonly_mount/app" && mount -o remount,ro "$readonly_mount" ||
  fail "could not put the folder on the read-only drive"
status=0
ZT_EXIT_CODE=7 "$WINE_LOADER" "$launchers/media_readonly.exe" >"$work/readonly.out" 2>"$work/readonly.err" </dev/null || status=$?
[ "$status" = 7 ] || fail "the read-only folder's launcher ended with $status: $(cat "$work/readonly.err")"
grep -qF 'zepril-tests\media_readonly\app\app.exe' "$work/readonly.out" ||
  fail "the read-only folder's launcher did not run from its fallback: $(grep '^self=' "$work/readonly.out")"

status=0
"$WINE_LOADER" "$launchers/media_full.exe" >"$work/full.out" 2>"$work/full.err" </dev/null || status=$?
[ "$status" = 2 ] || fail "the full drive's launcher ended with $status, not 2"
grep -q '^Error, couldn'"'"'t unpack file to target path. (\[Error 112\]' "$work/full.err" ||
  fail "the full drive's launcher did not report the full disk: $(cat "$work/full.err")"
[ ! -e "$local_dir/zepril-tests/media_full" ] || fail "the full drive's launcher fell back"
echo "ok"
