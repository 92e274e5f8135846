#!/usr/bin/env bash
# Answers a dialog as a person would: answer_dialog.sh TITLE KEY...
# Finds the visible window of exactly that title (waiting up to 30 s),
# activates it and presses the keys, about 0.1 s apart.
set -euo pipefail
title=$1
shift
wid=$(timeout 30 xdotool search --sync --onlyvisible --name "^${title}\$" | head -n 1)
xdotool windowactivate --sync "$wid"
sleep 0.2
for key in "$@"; do
  xdotool key "$key"
  sleep 0.1
done
