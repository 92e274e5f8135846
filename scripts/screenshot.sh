#!/usr/bin/env bash
# Starts a program that shows one window, waits until its page is on screen,
# saves a picture of the whole display and ends the program:
#   scripts/screenshot.sh PROGRAM OUT.png
# Runs on the display it is given (scripts/with-display.sh gives a private
# one). The page says it is ready by a window title that ends in "ready".
set -uo pipefail
program=$1 shot=$2

"$program" &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name "ready\$" | head -n 1)
[[ -n "$wid" ]] || echo "the page did not report ready" >&2
# The page says "ready" from its second animation frame, once the engine has
# painted it; the window shows that frame a moment later (after a resize of
# the window, later still). Until then it is one flat colour: wait, up to
# 10 s, until it holds more.
for _ in $(seq 100); do
  [[ -n "$wid" ]] || break
  colours=$(import -window "$wid" png:- 2>/dev/null | convert - -format %k info: 2>/dev/null) || colours=0
  (( colours > 16 )) && break
  sleep 0.1
done
import -window root "$shot"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
