# Sourced by the run scripts: a private Wine prefix inside the build tree and one persistent
# wineserver for the length of a run. Never touches a user's own prefix or other processes.
zepril_root=${zepril_root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX="$zepril_root/out/wine-prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY
WINE_LOADER=/usr/lib/wine/wine64
WINESERVER_BIN=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

# Ends processes of this prefix that outlived their server (a killed run leaves them behind).
wine_reap_orphans() {
  local pid
  for pid in $(pgrep -u "$(id -u)" 2>/dev/null); do
    [ -r "/proc/$pid/environ" ] || continue
    if { tr "\0" "\n" < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      [ "$pid" = "$$" ] || kill -9 "$pid" 2>/dev/null || true
    fi
  done
}

wine_session_start() {
  mkdir -p "$zepril_root/out"
  # A stale server of this prefix is stopped first, with everything it runs.
  "$WINESERVER_BIN" -k >/dev/null 2>&1 || true
  sleep 0.2
  wine_reap_orphans
  "$WINESERVER_BIN" -p >"$zepril_root/out/wineserver.log" 2>&1 &
  sleep 0.3
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the prefix $WINEPREFIX" >&2
    "$WINE_LOADER" wineboot -i >"$zepril_root/out/wineboot.log" 2>&1 </dev/null || true
  else
    "$WINE_LOADER" wineboot >"$zepril_root/out/wineboot.log" 2>&1 </dev/null || true
  fi
}

wine_session_stop() {
  "$WINESERVER_BIN" -k >/dev/null 2>&1 || true
  "$WINESERVER_BIN" -w >/dev/null 2>&1 || true
  wine_reap_orphans
}
