#!/usr/bin/env bash
# The one test command: installs what is missing, builds, and runs every test
# (unit and end-to-end) under Xvfb with a window manager, then the sanitizer
# builds' tests and the fuzz corpora. Arguments go to the ordinary build's
# ctest. Every stage runs; the command fails when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
jobs=$(nproc)
status=0
scripts/with-display.sh ctest --preset default -j "$jobs" "$@" || status=1
scripts/test-sanitizers.sh || status=1
scripts/test-fuzz.sh || status=1
exit $status
