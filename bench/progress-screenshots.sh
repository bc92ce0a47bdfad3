#!/usr/bin/env bash
# Screenshots of the progress window under Xvfb at 96 and 144 DPI (bench/progress-window-96dpi.png,
# bench/progress-window-144dpi.png): a cold start of a launcher whose tree (3000 files of
# 64 KiB, 192 MB) takes a while to write, taken mid-way (SHOT_AFTER_S after the start). Needs the build (scripts/build.sh), Xvfb and
# imagemagick's import (bench/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packer="$root/out/host/build/packer/zepril-pack"
work="$root/out/progress-screenshots"
rm -rf "$work" && mkdir -p "$work/tree"
cp "$root/out/windows/tests/window_child.exe" "$work/tree/app.exe"
python3 - "$work/tree" <<'PY'
import os, random, sys
random.seed(9)
block = random.randbytes(1024)
for i in range(3000):
    folder = os.path.join(sys.argv[1], 'data', 'f%02d' % (i % 30))
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, 'file%04d.bin' % i), 'wb').write(block * 64)
PY
"$packer" --app-dir "$work/tree" --main app.exe --output "$work/Holvanterra.exe" --level 3 --quiet \
  --product-name 'Holvanterra Bot' --version-text 2.5.36 --directory-spec '{CACHE_DIR}\zepril-shots\{VERSION}' \
  --progress --progress-delay 0
zepril_root=$root
source "$root/scripts/wine-session.sh"
source "$root/scripts/display-session.sh"
trap display_session_stop EXIT
for dpi in 96 144; do
  display_session_stop
  display_session_start "$dpi"
  local_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)
  rm -rf "$local_dir/zepril-shots"
  # The desktop is up before the launcher starts: a window shown and gone.
  ZT_WINDOW_AFTER_MS=0 ZT_WINDOW_MS=0 "$WINE_LOADER" "$work/tree/app.exe" >/dev/null 2>&1 </dev/null
  # The child waits without a window, so the window stays until the cap once the unpack is over.
  ZT_SLEEP_MS=6000 "$WINE_LOADER" "$work/Holvanterra.exe" >/dev/null 2>&1 </dev/null &
  launcher=$!
  sleep "${SHOT_AFTER_S:-0.3}"
  width=$(( 382 * dpi / 96 + 40 )) height=$(( 78 * dpi / 96 + 40 ))
  import -window root -crop "${width}x${height}+$(( (1024 - width) / 2 ))+$(( (768 - height) / 2 ))" +repage \
    "$root/bench/progress-window-${dpi}dpi.png"
  wait "$launcher" || true
done
echo "wrote bench/progress-window-96dpi.png and bench/progress-window-144dpi.png"
