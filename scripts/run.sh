#!/usr/bin/env bash
# Installs what is missing, builds, and starts the shell on the demo app.
# Without a display it runs under Xvfb, saves a screenshot of the window once
# the page has loaded, prints the screenshot's path and exits.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target brindlemoss
program="$top/build/default/brindlemoss"
export PLENWICK_DESKTOP_ROOT="$top/demo/app"

if [[ -n "${DISPLAY:-}" && "${1:-}" != "--screenshot" ]]; then
  exec "$program" "$@"
fi

shot="$top/build/demo-screenshot.png"
export PN_PROGRAM="$program" PN_SHOT="$shot"
# A private settings folder, so a headless run leaves the person's own alone.
export XDG_CONFIG_HOME
XDG_CONFIG_HOME=$(mktemp -d)
exec scripts/with-display.sh bash -c '
  "$PN_PROGRAM" &
  pid=$!
  timeout 60 xdotool search --sync --onlyvisible --name "ready\$" >/dev/null || echo "the page did not report ready" >&2
  sleep 0.5
  import -window root "$PN_SHOT"
  kill $pid
  wait $pid 2>/dev/null || true
  rm -rf "$XDG_CONFIG_HOME"
  echo "$PN_SHOT"
'
