#!/usr/bin/env bash
# Runs a command on a session bus of its own:
#   tests/support/secret-service.sh real COMMAND [ARGS...]   # with an unlocked gnome-keyring
#   tests/support/secret-service.sh none COMMAND [ARGS...]   # with no Secret Service at all
# "real": gnome-keyring-daemon (secrets only) with a fresh login keyring in a
# temporary folder, unlocked, and owning org.freedesktop.secrets before the
# command starts. "none": a bus that lists no service folders, so nothing
# starts on demand either. The keyring, its folder and the bus end with the
# command; its exit code is returned.
set -euo pipefail
mode=${1:-}
shift || true
case "$mode" in
  real|none) ;;
  *) echo "usage: $0 real|none COMMAND [ARGS...]" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)

if [[ "${PN_SECRET_SERVICE_INNER:-}" != 1 ]]; then
  export PN_SECRET_SERVICE_INNER=1
  if [[ "$mode" == none ]]; then
    exec dbus-run-session --config-file="$here/dbus-no-services.conf" -- "$0" "$mode" "$@"
  fi
  exec dbus-run-session -- "$0" "$mode" "$@"
fi
unset PN_SECRET_SERVICE_INNER

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

if [[ "$mode" == real ]]; then
  keyring_home=$(mktemp -d)
  mkdir -m 700 "$keyring_home/run"
  # The daemon's own folders only: the command keeps its environment.
  printf 'pn-test' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" XDG_CONFIG_HOME="$keyring_home/config" \
    XDG_RUNTIME_DIR="$keyring_home/run" gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
  keyring_pid=$!
  cleanup() {
    kill "$keyring_pid" 2>/dev/null || true
    wait "$keyring_pid" 2>/dev/null || true
    rm -rf "$keyring_home"
  }
  trap cleanup EXIT
  for _ in $(seq 200); do
    has_owner && break
    sleep 0.05
  done
  if ! has_owner; then
    echo "secret-service.sh: gnome-keyring did not take org.freedesktop.secrets" >&2
    exit 1
  fi
fi

set +e
"$@"
rc=$?
set -e
exit $rc
