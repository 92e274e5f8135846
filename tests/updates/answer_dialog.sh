#!/usr/bin/env bash
# Answers a dialog as a person would: answer_dialog.sh TITLE KEY...
# Finds the visible window of exactly that title (waiting up to 30 s),
# activates it and presses the keys, about 0.1 s apart.
set -euo pipefail
title=$1
shift
# A search that meets a window vanishing meanwhile ends on an X error: search
# again until the deadline.
wid=""
deadline=$((SECONDS + 30))
while [[ -z "$wid" ]]; do
  wid=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1 || true)
  [[ -n "$wid" ]] && break
  if ((SECONDS >= deadline)); then
    echo "answer_dialog.sh: no visible window titled \"$title\" within 30 s" >&2
    exit 1
  fi
  sleep 0.1
done
xdotool windowactivate --sync "$wid"
sleep 0.2
for key in "$@"; do
  xdotool key "$key"
  sleep 0.1
done
