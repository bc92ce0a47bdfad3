#!/usr/bin/env bash
# What the decision trace costs: cold and warm starts of one launcher of the bench tree
# (bench/make_tree.py, 1164 files, 236 MB, packed with the defaults: several frames) without
# ZEPRIL_ONEFILE_TRACE and with it naming a file, in alternating rounds (bench/measure.exe times
# each start from the Windows side), and the lines one traced start writes.
#   bash bench/trace_cost.sh [ROUNDS (7)]
# Runs its own persistent wineserver of out/wine-prefix (not beside the test suite).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-7}
packer="$root/out/host/build/packer/zepril-pack"
bench="$root/out/bench" work="$root/out/trace-cost"
mkdir -p "$bench/bin" && rm -rf "$work" && mkdir -p "$work"
cxx=x86_64-w64-mingw32-g++-posix
[ -f "$bench/bin/bench_child.exe" ] || "$cxx" -O2 -static -s -Wl,--no-insert-timestamp -Wall -Wextra -Werror \
  "$root/bench/bench_child.cpp" -o "$bench/bin/bench_child.exe"
[ -f "$bench/bin/measure.exe" ] || "$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/measure.cpp" \
  -o "$bench/bin/measure.exe" -lpsapi
python3 "$root/bench/make_tree.py" "$bench/bin/bench_child.exe" "$bench/tree"
"$packer" --app-dir "$bench/tree" --main Main.exe --output "$work/traced.exe" --quiet \
  --directory-spec '{CACHE_DIR}\zepril-trace-cost'

zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
local_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)
python3 - "$work" "$bench/bin/measure.exe" "$local_dir/zepril-trace-cost" "$rounds" "$WINE_LOADER" <<'PY'
import os, shutil, statistics, subprocess, sys
work, measure, tree, rounds, wine = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
launcher = 'Z:' + os.path.join(work, 'traced.exe').replace('/', '\\')
trace_file = os.path.join(work, 'trace.txt')
def start(traced):
    env = dict(os.environ)
    env.pop('ZEPRIL_ONEFILE_TRACE', None)
    if traced:
        env['ZEPRIL_ONEFILE_TRACE'] = 'Z:' + trace_file.replace('/', '\\')
    out = subprocess.run([wine, measure, launcher], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                         env=env).stdout
    fields = dict(part.split('=', 1) for part in out.split() if '=' in part)
    assert fields.get('exit') == '0', out
    return int(fields['wall_us']) / 1000
times = {(kind, traced): [] for kind in ('cold', 'warm') for traced in (False, True)}
for r in range(rounds):
    for kind in ('cold', 'warm'):
        for traced in ((False, True) if r % 2 == 0 else (True, False)):
            if kind == 'cold':
                shutil.rmtree(tree, ignore_errors=True)
            elif not os.path.isdir(tree):
                start(False)
            if traced and os.path.exists(trace_file):
                os.remove(trace_file)
            times[(kind, traced)].append(start(traced))
            if traced:
                lines = open(trace_file, encoding='utf-8').read().splitlines()
                last_lines = {kind: lines}
print(f'{rounds} rounds, median ms (min-max); traced to a file against without the variable')
for kind in ('cold', 'warm'):
    off, on = (statistics.median(times[(kind, t)]) for t in (False, True))
    print(f'{kind}: without {off:.1f} ({min(times[(kind, False)]):.1f}-{max(times[(kind, False)]):.1f}), '
          f'traced {on:.1f} ({min(times[(kind, True)]):.1f}-{max(times[(kind, True)]):.1f}): {on / off:.3f}x')
lines = open(trace_file, encoding='utf-8').read().splitlines()
print(f'the last traced start (warm) wrote {len(lines)} lines; those that are not about one file:')
for line in lines:
    if ' checked ' not in line and ' wrote ' not in line:
        print('  ' + line)
PY
rm -rf "$local_dir/zepril-trace-cost"
