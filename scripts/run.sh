#!/usr/bin/env bash
# Installs what is missing, builds, and starts the shell on the demo app.
# Without a display it runs under Xvfb, saves a screenshot of the window once
# the page is on screen, prints the screenshot's path and exits.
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
# A private settings folder, so a headless run leaves the person's own alone.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
scripts/with-display.sh scripts/screenshot.sh "$program" "$shot"
echo "$shot"
