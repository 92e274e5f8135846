#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and replays every target's
# committed corpus (tests/fuzz/corpus/<target>) once; fails when any input
# crashes, breaks a property, leaks or hangs. Fuzzing itself is scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
