#!/usr/bin/env bash
# Runs bench/cpu_split.py in a Wine session of out/wine-prefix (after bench/run.sh has made the
# launchers): bash bench/cpu_split.sh [ROUNDS]. Not part of the test suite or of run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zepril_root=$root
source "$root/scripts/wine-session.sh"
export WINE_LOADER
trap wine_session_stop EXIT
wine_session_start
python3 "$root/bench/cpu_split.py" "$@"
