#!/bin/sh
# Runs a command in a network namespace of its own, where only the loopback
# interface is up: its control ports and loopback servers meet no other
# test's.
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' netns "$@"
