#!/usr/bin/env bash
# When the progress window comes and when its bar moves, on the benchmark tree (bench/make_tree.py:
# 1164 files, 236 MB, 8 frames) packed with the defaults and --progress --progress-delay 300, with
# and without the index: cold starts, and repairs of the file second in the stream (deleted before
# the start), under Xvfb at 96 and 144 DPI, on two cores (taskset; CORES=0-14 for more) as on a
# small machine, where the unpack outlasts the delay. bench/progress_watch.exe times each start; the child
# (tests/children/window_child.cpp) shows its window 300 ms after it starts. Prints every start,
# then per kind the window's time after the delay (from the pass's first write) and the bar's
# first 1 % after the window: median (min-max). Needs the build (scripts/build.sh) and Xvfb.
#   bash bench/progress_timing.sh [STARTS (5)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
starts=${1:-5}
delay=300
packer="$root/out/host/build/packer/zepril-pack"
work="$root/out/progress-timing"
mkdir -p "$work/bin"
x86_64-w64-mingw32-g++-posix -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/progress_watch.cpp" \
  -o "$work/bin/progress_watch.exe"
python3 "$root/bench/make_tree.py" "$root/out/windows/tests/window_child.exe" "$work/tree"
for kind in plain indexed; do
  options=()
  [ "$kind" = indexed ] && options=(--indexed-warm-start)
  [ -f "$work/$kind.exe" ] && [ "$work/$kind.exe" -nt "$packer" ] ||
    "$packer" --app-dir "$work/tree" --main Main.exe --output "$work/$kind.exe" --quiet --product-name "$kind" \
      --directory-spec '{CACHE_DIR}\zepril-progress-timing\{PRODUCT}' --progress --progress-delay "$delay" \
      "${options[@]}"
done
# The file second in the stream: the first that a repair writes, early in its pass.
second=$("$packer" --list "$work/plain.exe" | sed -n '/^entries:/,$p' | sed -n 3p | sed -E 's/^ *[0-9]+ +[0-9a-f]+ +//')

zepril_root=$root
source "$root/scripts/wine-session.sh"
source "$root/scripts/display-session.sh"
trap display_session_stop EXIT
export ZT_WINDOW_AFTER_MS=300
results=$work/results.txt
: >"$results"
for dpi in 96 144; do
  display_session_stop
  display_session_start "$dpi"
  trees="$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)/zepril-progress-timing"
  for round in $(seq "$starts"); do
    for kind in plain indexed; do
      rm -rf "$trees/$kind"
      for start in cold repair; do
        marker="C:\\users\\$(id -un)\\AppData\\Local\\zepril-progress-timing\\$kind\\Main.exe"
        if [ "$start" = repair ]; then
          rm -f "$trees/$kind/${second//\\//}"
          marker="C:\\users\\$(id -un)\\AppData\\Local\\zepril-progress-timing\\$kind\\$second"
        fi
        line=$(taskset -c "${CORES:-0-1}" "$WINE_LOADER" "$work/bin/progress_watch.exe" "Z:${work//\//\\}\\$kind.exe" \
          "$marker" </dev/null | grep '^first_write=')
        echo "$dpi dpi $kind $start: $line" | tee -a "$results"
      done
    done
  done
done
python3 - "$results" "$delay" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    head, fields = line.split(':', 1)
    values = dict((k, float(v)) for k, v in re.findall(r'(\w+)=(-?[\d.]+)', fields))
    rows.setdefault(head, []).append(values)
delay = float(sys.argv[2])
def summary(values):
    return f'{statistics.median(values):.1f} ({min(values):.1f} to {max(values):.1f})' if values else 'none'
for head, runs in rows.items():
    shown = [r for r in runs if r['window'] >= 0 and r['first_write'] >= 0]
    after_delay = [r['window'] - r['first_write'] - delay for r in shown]
    bar = [r['bar_1pct'] - r['window'] for r in shown if r['bar_1pct'] >= 0]
    print(f'{head}: shown {len(shown)} of {len(runs)}; window after the delay {summary(after_delay)} ms; '
          f'bar at 1 % after the window {summary(bar)} ms ({len(shown) - len(bar)} never)')
PY
