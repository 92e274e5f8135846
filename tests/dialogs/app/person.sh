#!/usr/bin/env bash
# Answers a GTK file dialog as a person would, with the keyboard:
#   person.sh open|save|folder TITLE PATH
#   person.sh first TITLE FOLDER    (opens FOLDER, takes the first file listed)
#   person.sh cancel TITLE
# Finds the dialog by its exact title, brings it forward and types the path
# into its location field, steps about 0.1 s apart as a person's are. Like a
# person, it looks again when the dialog is still there after a while, and
# does it over (on a busy machine a key may reach the dialog before the field
# it was meant for is ready).
set -uo pipefail
kind=$1
title=$2
path=${3:-}

step() {
  xdotool "$@"
  sleep 0.1
}

shown() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }

# Giving up: a picture of the screen for the record (kept with PN_TEST_KEEP),
# and Escape, so the page's call ends instead of waiting for the run's end.
give_up() {
  echo "$1" >&2
  [[ -n "${PN_TEST_TMP:-}" ]] && import -window root "$PN_TEST_TMP/person-$kind.png" 2>/dev/null
  xdotool key Escape
  exit 1
}

# Windows come and go while xdotool walks the tree: a failed search is
# searched again.
window=
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || give_up "no dialog titled $title"

answer() {
  case "$kind" in
    open)
      step key ctrl+l
      step key ctrl+a
      step type --delay 20 "$path"
      step key Delete
      step key Return
      ;;
    save)
      step key ctrl+a
      step type --delay 20 "$path"
      step key Delete
      step key Return
      ;;
    folder)
      step key alt+Home
      step key ctrl+l
      step key ctrl+a
      step type --delay 20 "${path%/}/"
      step key Delete
      step key Return
      ;;
    first)
      step key ctrl+l
      step key ctrl+a
      step type --delay 20 "${path%/}/"
      step key Delete
      step key Return
      # The listing fills in after the folder opens, and then its first file
      # is selected: Return takes it.
      for _ in $(seq 20); do
        shown "$window" || return 0
        step key Return
      done
      ;;
    cancel)
      step key Escape
      ;;
    *)
      echo "unknown kind $kind" >&2
      exit 2
      ;;
  esac
}

for _ in 1 2 3 4 5; do
  shown "$window" || exit 0
  timeout 10 xdotool windowactivate --sync "$window" 2>/dev/null
  sleep 0.1
  [[ "$(xdotool getactivewindow 2>/dev/null)" == "$window" ]] || continue
  answer
  for _ in $(seq 50); do
    shown "$window" || exit 0
    sleep 0.1
  done
done
shown "$window" || exit 0
give_up "the dialog $title is still open"
