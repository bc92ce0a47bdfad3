#!/usr/bin/env bash
# Closes as slow as a real-time scanner makes them: the launchers unpack into a drive that is
# the benchmark's scanner stand-in (bench/scanner_fs.c, a FUSE file system that sleeps in the
# close of every file opened for writing), and delayed_close_watch.py checks that the update
# lock is held, and a failure reported, only once every close has returned.
#   delayed_close_test.sh SOURCE_DIR LAUNCHER_DIR WORK_DIR DRIVE
# Exits 77 (skipped) where FUSE, fusermount3 or libfuse3's headers are missing.
set -euo pipefail
root=$1
launchers=$2
work=$3
drive=$4
skip() {
  echo "skipped: $1"
  exit 77
}
[ -e /dev/fuse ] || skip "no /dev/fuse"
command -v fusermount3 >/dev/null || skip "no fusermount3 (Debian's fuse3)"
pkg-config --exists fuse3 2>/dev/null || skip "no libfuse3 headers (Debian's libfuse3-dev)"
mkdir -p "$work"
stand_in="$work/scanner-fs"
if [ ! -x "$stand_in" ] || [ "$root/bench/scanner_fs.c" -nt "$stand_in" ]; then
  # shellcheck disable=SC2046
  gcc -O2 -Wall -Wextra -Werror $(pkg-config --cflags fuse3) "$root/bench/scanner_fs.c" -o "$stand_in" \
    $(pkg-config --libs fuse3)
fi
zepril_root=$root
source "$root/scripts/wine-session.sh"
mount="$work/mount"
backing="$work/backing"
letter="$WINEPREFIX/dosdevices/$(echo "$drive" | tr 'A-Z' 'a-z')"
stand_in_pid=
finish() {
  rm -f "$letter"
  if mountpoint -q "$mount" 2>/dev/null; then
    fusermount3 -u "$mount" 2>/dev/null || fusermount3 -uz "$mount" || true
  fi
  if [ -n "$stand_in_pid" ]; then
    kill "$stand_in_pid" 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
  fi
}
trap finish EXIT
fusermount3 -uz "$mount" 2>/dev/null || true  # left behind by a killed run
rm -rf "$backing" && mkdir -p "$backing" "$mount"
# Without WINEPREFIX, so that the session's reaping of the prefix's processes leaves it alone.
env -u WINEPREFIX "$stand_in" --backing="$backing" --delay-us=0 -f "$mount" -o max_threads=64,max_idle_threads=64 \
  2>"$work/scanner-fs.log" &
stand_in_pid=$!
for _ in $(seq 100); do
  mountpoint -q "$mount" && break
  sleep 0.05
done
mountpoint -q "$mount" || { cat "$work/scanner-fs.log"; echo "the stand-in did not mount"; exit 1; }
ln -sfn "$mount" "$letter"
WINE_LOADER=$WINE_LOADER python3 "$root/tests/delayed_close_watch.py" "$mount" "$drive" "$launchers" \
  "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
