#!/usr/bin/env bash
# Starts a program that shows one window, waits until its page is on screen,
# saves a picture of the whole display and ends the program:
#   scripts/screenshot.sh PROGRAM OUT.png
# Runs on the display it is given (scripts/with-display.sh gives a private
# one). The page says it is ready by a window title that ends in "ready".
# When it has not said so within PN_SCREENSHOT_TIMEOUT seconds (default 60),
# or the program ends first, no picture is taken: the reason goes to the
# standard error and the exit code is 1.
set -uo pipefail
program=$1 shot=$2
timeout=${PN_SCREENSHOT_TIMEOUT:-60}

rm -f "$shot"
"$program" &
pid=$!
stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# The search goes over every window of the display; one that vanishes
# meanwhile (as windows do while a program starts) makes xdotool exit on an
# X error (BadWindow). That ends one search, not the wait: search again until
# the deadline.
deadline=$((SECONDS + timeout))
wid=
while :; do
  wid=$(xdotool search --onlyvisible --name "ready\$" 2>/dev/null | head -n 1)
  [[ -n "$wid" ]] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "screenshot: the program ended (exit $?) before its page reported ready; no picture taken" >&2
    exit 1
  fi
  if ((SECONDS >= deadline)); then
    echo "screenshot: the page did not report ready within ${timeout} s; no picture taken" >&2
    stop
    exit 1
  fi
  sleep 0.2
done

# The page says "ready" from its second animation frame, once the engine has
# painted it; the window shows that frame a moment later (after a resize of
# the window, later still). Until then it is one flat colour: wait, up to
# 10 s, until it holds more.
for _ in $(seq 100); do
  colours=$(import -window "$wid" png:- 2>/dev/null | convert - -format %k info: 2>/dev/null) || colours=0
  (( colours > 16 )) && break
  sleep 0.1
done
import -window root "$shot"
status=$?
stop
exit $status
