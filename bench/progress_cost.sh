#!/usr/bin/env bash
# What the progress display costs: cold, warm and indexed warm starts of launchers written by
# one packer from this build's image without and with --progress (its window never shown: a
# delay longer than any start here), and without it from an earlier image, in alternating
# rounds (bench/measure.exe times each start from the Windows side); and the images' sizes.
#   bash bench/progress_cost.sh BEFORE_IMAGE [ROUNDS (15)]
# Runs its own persistent wineserver of out/wine-prefix (not beside the test suite).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before_image=$(realpath "$1")
rounds=${2:-15}
after_image="$root/out/windows/launcher/zepril-launcher-image.exe"
packer="$root/out/host/build/packer/zepril-pack"
work="$root/out/progress-cost"
rm -rf "$work" && mkdir -p "$work/bin" "$work/tree/data"
cxx=x86_64-w64-mingw32-g++-posix
"$cxx" -O2 -static -s -Wl,--no-insert-timestamp -Wall -Wextra -Werror "$root/bench/bench_child.cpp" \
  -o "$work/tree/app.exe"
"$cxx" -O2 -static -s -municode -Wall -Wextra -Werror "$root/bench/measure.cpp" -o "$work/bin/measure.exe" -lpsapi
# 400 files of 64 KiB (25 MiB) in 20 folders.
python3 - "$work/tree/data" <<'PY'
import os, random, sys
random.seed(5)
for i in range(400):
    folder = os.path.join(sys.argv[1], 'f%02d' % (i % 20))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, 'file%03d.bin' % i), 'wb').write(random.randbytes(65536))
PY
pack() {  # name image options...
  local name=$1 image=$2
  shift 2
  "$packer" --app-dir "$work/tree" --main app.exe --output "$work/$name.exe" --image "$image" --level 3 --quiet \
    --directory-spec "{CACHE_DIR}\\zepril-progress-cost\\$name" "$@"
}
pack before "$before_image"
pack plain "$after_image"
pack progress "$after_image" --progress --progress-delay 60000
pack before_indexed "$before_image" --indexed-warm-start
pack plain_indexed "$after_image" --indexed-warm-start
pack progress_indexed "$after_image" --indexed-warm-start --progress --progress-delay 60000

zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
local_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)
python3 - "$work" "$local_dir/zepril-progress-cost" "$rounds" "$WINE_LOADER" "$before_image" "$after_image" <<'PY'
import os, shutil, statistics, subprocess, sys
work, trees, rounds, wine, before_image, after_image = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
def start(name):
    out = subprocess.run([wine, os.path.join(work, 'bin', 'measure.exe'), 'Z:' + os.path.join(work, name + '.exe').replace('/', '\\')],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    fields = dict(part.split('=', 1) for part in out.split() if '=' in part)
    assert fields.get('exit') == '0', out
    return int(fields['wall_us']) / 1000
kinds = {'cold': ['before', 'plain', 'progress'], 'warm': ['before', 'plain', 'progress'],
         'indexed warm': ['before_indexed', 'plain_indexed', 'progress_indexed']}
times = {(kind, name): [] for kind, names in kinds.items() for name in names}
for r in range(rounds):
    for kind, names in kinds.items():
        order = names[r % 3:] + names[:r % 3]
        for name in order:
            if kind == 'cold':
                shutil.rmtree(os.path.join(trees, name), ignore_errors=True)
            elif not os.path.isdir(os.path.join(trees, name)):
                start(name)
            times[(kind, name)].append(start(name))
print(f'{rounds} rounds, median ms (lower quartile, min-max); ratios of medians')
def quartile(values):
    return statistics.quantiles(values, n=4)[0]
for kind, names in kinds.items():
    medians = {name: statistics.median(times[(kind, name)]) for name in names}
    line = ', '.join(f'{name} {medians[name]:.1f} ({quartile(times[(kind, name)]):.1f}, '
                     f'{min(times[(kind, name)]):.1f}-{max(times[(kind, name)]):.1f})' for name in names)
    before, plain, progress = (medians[name] for name in names)
    print(f'{kind}: {line}; without the option {plain / before:.3f}x of before; '
          f'with it {progress / plain:.3f}x of without ({progress - plain:+.1f} ms)')
print(f'image: before {os.path.getsize(before_image)} bytes, after {os.path.getsize(after_image)} bytes '
      f'({os.path.getsize(after_image) - os.path.getsize(before_image):+d})')
for name in ('plain', 'progress'):
    print(f'written launcher {name}: {os.path.getsize(os.path.join(work, name + ".exe"))} bytes')
PY
rm -rf "$local_dir/zepril-progress-cost"
