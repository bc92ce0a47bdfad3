#!/usr/bin/env bash
# The Windows calls of two launcher images compared under Wine's relay trace: a cold, a warm,
# an indexed warm, two failing (a folder where a file goes) and a damaged-payload run of each,
# every run twice so that the timing noise between runs of one image shows beside the
# difference between the images. Both launchers are written by one packer with --image.
#   bench/relay-trace.sh BEFORE_IMAGE AFTER_IMAGE [OUT_DIR]
# Reduces each trace with bench/relay_calls.py and prints, per run, whether the file calls
# (with their arguments) and the main thread's calls are the same, and the call counts by name
# that differ.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before_image=$(realpath "$1") after_image=$(realpath "$2")
out=$(realpath -m "${3:-$root/out/relay-trace}")
packer="${ZEPRIL_PACKER:-$root/out/host/build/packer/zepril-pack}"
fixture="$root/out/windows/tests/fixtures/extraction_tree"
zepril_root=$root
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start
local_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)
rm -rf "$out" && mkdir -p "$out/run"
# The extraction fixture and a file of more than the ring's size, so pieces wait for space.
cp -r "$fixture" "$out/tree"
head -c 3500000 /dev/zero | tr '\0' 'z' > "$out/tree/data/big.bin"
python3 - "$out/tree/data/big.bin" <<'PY'
import random, sys
random.seed(7)
open(sys.argv[1], 'wb').write(bytes(random.getrandbits(8) for _ in range(3500000)))
PY

pack() {  # side image spec extra...
  local side=$1 image=$2 spec=$3; shift 3
  "$packer" --app-dir "$out/tree" --main app.exe --output "$out/$side$spec.exe" --image "$image" --console \
    --directory-spec "{CACHE_DIR}\\ztrace\\$spec" --level 3 --threads 1 --quiet "$@"
}
run() {  # name exe: from one path whichever the image, since the path shows in the calls
  local status=0
  cp "$2" "$out/run/launcher.exe"
  WINEDEBUG=+pid,+relay "$WINE_LOADER" "$out/run/launcher.exe" >"$out/$1.out" 2>"$out/$1.relay" </dev/null || status=$?
  echo "$status" >"$out/$1.status"
  # The child's lines without the launcher's process id, and the launcher's error line.
  sed -i 's/^env:ZEPRIL_ONEFILE_PARENT=.*/env:ZEPRIL_ONEFILE_PARENT=<pid>/' "$out/$1.out"
  grep -a '^Error, ' "$out/$1.relay" >>"$out/$1.out" || true
  python3 "$root/bench/relay_calls.py" "$out/$1.relay" "$out/$1"
}
for side in before after; do
  image=$before_image
  [ "$side" = after ] && image=$after_image
  pack "$side" "$image" plain
  pack "$side" "$image" indexed --indexed-warm-start
  # A byte inside big.bin's stored contents changed: the written bytes do not match.
  cp "$out/${side}plain.exe" "$out/${side}damaged.exe"
  python3 - "$out/${side}damaged.exe" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = data.index(b'QVZ\x28\xb5\x2f\xfd') + 2000000
data[at] ^= 0x55
open(path, 'wb').write(data)
PY
  for round in 1 2; do
    rm -rf "$local_dir/ztrace"
    run "$side-cold-$round" "$out/${side}plain.exe"
    run "$side-warm-$round" "$out/${side}plain.exe"
    cp "$out/${side}indexed.exe" "$out/run/launcher.exe"
    WINEDEBUG=-all "$WINE_LOADER" "$out/run/launcher.exe" >/dev/null 2>&1 </dev/null
    run "$side-indexed-$round" "$out/${side}indexed.exe"
    # A folder where the last entry goes: every earlier entry is written, then the failure.
    rm -rf "$local_dir/ztrace" && mkdir -p "$local_dir/ztrace/plain/lib/module.bin"
    run "$side-failing-$round" "$out/${side}plain.exe"
    # The same early in the stream: which later entries are written before the failure is
    # seen depends on timing, so their calls differ between runs of one image too.
    rm -rf "$local_dir/ztrace" && mkdir -p "$local_dir/ztrace/plain/readme.txt"
    run "$side-failing_early-$round" "$out/${side}plain.exe"
    rm -rf "$local_dir/ztrace"
    run "$side-damaged-$round" "$out/${side}damaged.exe"
  done
done
rm -rf "$local_dir/ztrace"

same() { cmp -s "$1" "$2" && echo same || echo DIFFERENT; }
for run in cold warm indexed failing failing_early damaged; do
  echo "== $run: status $(cat "$out/before-$run-1.status") -> $(cat "$out/after-$run-1.status");" \
    "output $(cmp -s "$out/before-$run-1.out" "$out/after-$run-1.out" && echo same || echo DIFFERENT)"
  for part in files main; do
    echo "  $part: before/before $(same "$out/before-$run-1/$part" "$out/before-$run-2/$part")," \
      "before/after $(same "$out/before-$run-1/$part" "$out/after-$run-1/$part")" \
      "$(same "$out/before-$run-2/$part" "$out/after-$run-2/$part")"
  done
  echo "  counts by name that differ (before-1 before-2 after-1 after-2):"
  python3 - "$out"/{before,after}-"$run"-{1,2}/counts <<'PY'
import sys
tables = []
for path in sys.argv[1:]:
    tables.append({line.split()[1]: int(line.split()[0]) for line in open(path)})
for name in sorted(set().union(*tables)):
    row = [t.get(name, 0) for t in tables]
    if len(set(row)) > 1:
        print('    %-44s %6d %6d %6d %6d' % (name, *row))
PY
done
