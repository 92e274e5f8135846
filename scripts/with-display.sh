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
Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" display_number
export DISPLAY=":$display_number"
exec {fd}>&-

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
