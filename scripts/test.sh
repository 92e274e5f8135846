#!/usr/bin/env bash
# The one test command: installs what is missing, builds, and runs every test
# (unit and end-to-end) under Xvfb with a window manager.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
jobs=$(nproc)
exec scripts/with-display.sh ctest --preset default -j "$jobs" "$@"
