#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb) with a window manager
# (openbox), inside its own D-Bus session:
#   scripts/with-display.sh COMMAND [ARGS...]
# The display, the window manager and the bus end with the command; its exit
# code is returned.
set -euo pipefail
if [[ "${PN_DISPLAY_INNER:-}" != 1 ]]; then
  export PN_DISPLAY_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
unset PN_DISPLAY_INNER

exec {fd}<> <(:)
if [[ "${PN_TWO_MONITORS:-}" == 1 ]]; then
  # Xvfb always shows GDK one monitor; Xorg's dummy driver can show two:
  # 1920x1080 at 0,0 and 1280x1024 at 1920,0.
  conf=$(mktemp --suffix=.conf)
  cat >"$conf" <<'CONF'
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3200 1080
  EndSubSection
EndSection
CONF
  log=$(mktemp --suffix=.log)
  Xorg -displayfd "$fd" -config "$conf" -noreset -nolisten tcp -logfile "$log" >/dev/null 2>&1 &
else
  Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
fi
xvfb_pid=$!
read -r -t 20 -u "$fd" display_number
export DISPLAY=":$display_number"
exec {fd}>&-
if [[ "${PN_TWO_MONITORS:-}" == 1 ]]; then
  rm -f "$conf" "$log"
  xrandr --addmode DUMMY1 1280x1024
  xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --output DUMMY1 --mode 1280x1024 --pos 1920x0
  # A plain query makes the server poll its outputs; GDK asks only for the
  # current state, which otherwise still lacks the second monitor.
  xrandr >/dev/null
fi

openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
cleanup() {
  kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$wm_pid" "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
# Wait until the window manager owns the screen.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

export GTK_A11Y=none NO_AT_BRIDGE=1
set +e
"$@"
rc=$?
set -e
exit $rc
