#!/usr/bin/env bash
# The progress display with no display, read from Wine's traces (+pid,+win,+loaddll,+thread):
# which starts try to make the window, load comctl32 and make a thread more, that such a start prints nothing more and
# ends with the child's status, the failure window of a start whose error line reaches no one,
# and the console line on a terminal (through script(1)'s pseudo-terminal) and not on a file.
#   progress_trace.sh SOURCE_DIR LAUNCHER_DIR TEST_BUILD_DIR
set -euo pipefail
root=$1 launchers=$2 build=$3
zepril_root=$root
source "$root/scripts/wine-session.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
local_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local"
tree() { echo "$local_dir/zepril-tests/$1"; }
progress_class=ZeprilOnefileProgress

# run <label> <launcher> [variables...]: status in <label>.status, streams in <label>.out and
# <label>.trace, the launcher's process id (hex, as +pid writes it) in <label>.pid
run() {
  local label=$1 launcher=$2 status=0
  shift 2
  env "$@" WINEDEBUG=+pid,+win,+loaddll,+thread "$WINE_LOADER" "$launchers/$launcher.exe" \
    >"$work/$label.out" 2>"$work/$label.trace" </dev/null || status=$?
  echo "$status" >"$work/$label.status"
  local parent
  parent=$(sed -n 's/^env:ZEPRIL_ONEFILE_PARENT=\([0-9]*\).*/\1/p' "$work/$label.out")
  [ -n "$parent" ] || fail "$label: the child did not run (status $status)"
  printf '%04x\n' "$parent" >"$work/$label.pid"
}
# The launcher's own trace lines of a run.
own_lines() { grep -a "^$(cat "$work/$1.pid"):" "$work/$1.trace" || true; }
window_calls() { own_lines "$1" | grep -a "WIN_CreateWindowEx" | grep -a "$progress_class" || true; }
comctl32_loads() { own_lines "$1" | grep -ai 'Loaded L".*comctl32' || true; }
threads() { own_lines "$1" | cut -d: -f2 | sort -u | wc -l; }

# Start kinds: which make the window (tried: creation fails without a display) and load comctl32.
rm -rf "$(tree progress_gui)" "$(tree progress_indexed)" "$(tree progress_none)"
run cold progress_gui
run warm progress_gui
run indexed_cold progress_indexed
run indexed_warm progress_indexed
rm -f "$(tree progress_gui)/data/big.bin"  # early in the stream: a repair that has most of its decoding ahead
run repair progress_gui
run plain_cold progress_none
run plain_warm progress_none
for kind in cold indexed_cold repair; do
  [ -n "$(window_calls $kind)" ] || fail "$kind start: no attempt to make the progress window"
  [ -n "$(comctl32_loads $kind)" ] || fail "$kind start: comctl32 not loaded"
done
[ "$(threads warm)" = "$(threads plain_warm)" ] ||
  fail "a warm start makes $(threads warm) threads with the option, $(threads plain_warm) without"
for kind in warm indexed_warm plain_cold; do
  [ -z "$(window_calls $kind)" ] || fail "$kind start: a progress window call"
  [ -z "$(own_lines $kind | grep -a WIN_CreateWindowEx)" ] || fail "$kind start: a window call"
  [ -z "$(comctl32_loads $kind)" ] || fail "$kind start: comctl32 loaded"
done

# With no display a cold start prints nothing more and gives the child's status, without waiting
# for the window's cap.
rm -rf "$(tree progress_gui)" "$(tree progress_none)"
for launcher in progress_gui progress_none; do
  start=$(date +%s%N)
  status=0
  ZT_EXIT_CODE=7 "$WINE_LOADER" "$launchers/$launcher.exe" >"$work/$launcher.out" 2>"$work/$launcher.err" \
    </dev/null || status=$?
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$status" = 7 ] || fail "$launcher: status $status"
  [ ! -s "$work/$launcher.err" ] || fail "$launcher: wrote to standard error: $(head -3 "$work/$launcher.err")"
  [ "$elapsed_ms" -lt 5000 ] || fail "$launcher: took $elapsed_ms ms"
  sed -i -e '/^env:ZEPRIL_ONEFILE_PARENT=/d' -e '/^arg\[/d' -e 's/progress_\(gui\|none\)/progress_X/g' "$work/$launcher.out"
done
cmp -s "$work/progress_gui.out" "$work/progress_none.out" || fail "the progress launcher's output differs: $(
  diff "$work/progress_none.out" "$work/progress_gui.out" | head -5)"

# A failing start (a folder where a file goes: the last file, after the 48 MB one, so that the
# window is up by then even when Wine is slow to load comctl32) with no standard handles tries
# one message box (dialog class #32770), once the progress window is gone; with a standard
# output, none.
for variant in none redirected; do
  rm -rf "$(tree progress_gui)" && mkdir -p "$(tree progress_gui)/readme.txt"
  arguments=()
  [ "$variant" = redirected ] && arguments=(--stdout 'C:\zt-progress-out.txt')
  status=0
  WINEDEBUG=+pid,+win "$WINE_LOADER" "$build/handleless_start.exe" "${arguments[@]}" \
    "Z:$(realpath "$launchers/progress_gui.exe" | tr / '\\')" >"$work/fail_$variant.out" \
    2>"$work/fail_$variant.trace" </dev/null || status=$?
  [ "$status" = 2 ] || fail "failing start ($variant handles): status $status"
  trace=$work/fail_$variant.trace
  boxes=$(grep -ac 'trace:win:WIN_CreateWindowEx L"" #8002 ' "$trace" || true)
  expected=1
  [ "$variant" = redirected ] && expected=0
  [ "$boxes" = "$expected" ] || fail "failing start ($variant handles): $boxes message boxes, not $expected"
  [ "$variant" = none ] || continue
  # The progress window is gone before the message box comes.
  progress_thread=$(grep -a "WIN_CreateWindowEx .*$progress_class" "$trace" | head -1 | cut -d: -f1,2 || true)
  [ -n "$progress_thread" ] || fail "failing start: no progress window before the failure"
  last_destroy=$(grep -an "^$progress_thread:trace:win:destroy_window" "$trace" | tail -1 | cut -d: -f1 || true)
  box=$(grep -an 'trace:win:WIN_CreateWindowEx L"" #8002 ' "$trace" | cut -d: -f1)
  [ -n "$last_destroy" ] && [ "$last_destroy" -lt "$box" ] || fail "failing start: the progress window outlived the failure"
done
rm -rf "$(tree progress_gui)"

# The console line on a terminal: within the width less one, the figure kept (the product name
# shortened first, then the version, then the megabytes dropped), erased before the child's
# first line; nothing on a standard error that is a file.
# launcher | columns | what every line drawn is, in full (a Python regular expression)
console_rows=(
  "progress_console|44|Unpacking Hol[a-z ]*… 2\.5\.36: +\d+ % \(\d+ of 48 MB\)"
  "progress_console_long|80|Unpacking Holvanterra Marrowdelve [A-Za-z ]*… 2\.5\.36: +\d+ % \(\d+ of 48 MB\)"
  "progress_console_long|30|Unpacking Hol[a-z]*… 2\.5\.36: +\d+ %"
  "progress_console_long|12|Unp…: +\d+ %"
)
for row in "${console_rows[@]}"; do
  IFS='|' read -r launcher columns pattern <<<"$row"
  rm -rf "$(tree "$launcher")"
  script -q -e -c "stty cols $columns rows 20; ZT_REPORT_STARTUP=1 '$WINE_LOADER' '$launchers/$launcher.exe' </dev/null" \
    "$work/console.typescript" >/dev/null || fail "$launcher at $columns columns: status $?"
  python3 - "$work/console.typescript" "$columns" "$pattern" <<'PY' || fail "the console line of $launcher at $columns columns"
import re, sys
raw = open(sys.argv[1], 'rb').read().decode('utf-8', 'replace')
columns, pattern = int(sys.argv[2]), sys.argv[3]
raw = raw[raw.find('\n') + 1:]  # after script's own first line
# Wine's console host draws on the terminal: an erase to the line's end stays, as "\x00", the
# other control sequences go.
text = re.sub(r'\x1b\[[0-9;?]*[A-Za-z]', '', raw.replace('\x1b[K', '\x00'))
first_line = text.find('started=')
before = text[:first_line]
shown = [part for part in re.split(r'[\r\n\x00]', before) if part.startswith('Unp')]
if first_line < 0 or not shown or any(len(part) != columns - 1 or not re.fullmatch(pattern, part) for part in shown):
    sys.exit(print(repr(text[:1000])) or 1)
# Between the last line drawn and the child's first line: the erase, blanks over it or the
# erase to the line's end.
after = before[before.rfind(shown[-1]):]
tail = re.split(r'\r', after, maxsplit=1)
if len(tail) < 2 or tail[1].strip(' \r\x00') != '' or (len(tail[1].strip('\r')) < len(shown[-1]) and '\x00' not in tail[1]):
    sys.exit(print(repr(after)) or 1)
PY
  rm -rf "$(tree "$launcher")"
done
rm -rf "$(tree progress_console)"
"$WINE_LOADER" "$launchers/progress_console.exe" >/dev/null 2>"$work/console.err" </dev/null ||
  fail "console start with standard error to a file: status $?"
! grep -aq Unpacking "$work/console.err" || fail "the console line went to a file"
echo "ok"
