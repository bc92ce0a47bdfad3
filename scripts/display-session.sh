# Sourced after scripts/wine-session.sh by what needs windows on a screen: an Xvfb display of its
# own and a Wine prefix of its own (out/wine-prefix-display) whose server and desktop start on
# it, with the X11 driver's window management off (Wine then waits for no window manager when
# a window goes). Never touches the build's own prefix, its server or another display.
export WINEPREFIX="$zepril_root/out/wine-prefix-display"
display_xvfb_pid=
display_work=

# display_session_start [DPI]: Xvfb at 1024x768, the prefix's server, LogPixels at DPI (96).
display_session_start() {
  local dpi=${1:-96}
  display_work=$(mktemp -d)
  env -u WINEPREFIX Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_work/display" 2>"$display_work/xvfb.log" &
  display_xvfb_pid=$!
  local tries=0
  while [ ! -s "$display_work/display" ] && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
  [ -s "$display_work/display" ] || { echo "Xvfb did not start: $(cat "$display_work/xvfb.log")" >&2; return 1; }
  export DISPLAY=":$(cat "$display_work/display")"
  "$WINESERVER_BIN" -k >/dev/null 2>&1 || true
  "$WINESERVER_BIN" -p >"$display_work/wineserver.log" 2>&1 &
  sleep 0.3
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$WINE_LOADER" wineboot -i >"$display_work/wineboot.log" 2>&1 </dev/null || true
  fi
  "$WINE_LOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  "$WINE_LOADER" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 </dev/null
  # The desktop starts on the display with the settings above.
  "$WINESERVER_BIN" -k >/dev/null 2>&1 || true
  "$WINESERVER_BIN" -w >/dev/null 2>&1 || true
  "$WINESERVER_BIN" -p >>"$display_work/wineserver.log" 2>&1 &
  sleep 0.3
  "$WINE_LOADER" wineboot >/dev/null 2>&1 </dev/null || true
}

display_session_stop() {
  "$WINESERVER_BIN" -k >/dev/null 2>&1 || true
  "$WINESERVER_BIN" -w >/dev/null 2>&1 || true
  wine_reap_orphans
  if [ -n "$display_xvfb_pid" ]; then
    kill "$display_xvfb_pid" 2>/dev/null || true
    wait "$display_xvfb_pid" 2>/dev/null || true
  fi
  [ -n "$display_work" ] && rm -rf "$display_work"
  return 0
}
