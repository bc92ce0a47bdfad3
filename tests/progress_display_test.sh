#!/usr/bin/env bash
# The progress and failure windows on a display: progress_window_tests.exe under Xvfb at 96 DPI,
# and its first test again at 144, in a Wine prefix of its own (scripts/display-session.sh).
# Exits 77 (skipped) without Xvfb.
#   progress_display_test.sh SOURCE_DIR TESTS_EXE
set -euo pipefail
root=$1 tests=$2
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb (Debian's xvfb)"; exit 77; }
zepril_root=$root
source "$root/scripts/wine-session.sh"
source "$root/scripts/display-session.sh"
trap display_session_stop EXIT
display_session_start 96
find "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local" -maxdepth 1 -iname zepril-tests -exec rm -rf {} + 2>/dev/null || true
"$WINE_LOADER" "$tests" </dev/null
# Laid out for the display's DPI and shown at the delay: the window once more at 144.
display_session_stop
display_session_start 144
ZT_DISPLAY_DPI=144 "$WINE_LOADER" "$tests" --gtest_filter='ProgressWindow.ShowsWithoutFocus*:ProgressWindow.ShowsAtTheDelay*' </dev/null
