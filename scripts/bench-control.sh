#!/usr/bin/env bash
# The control server's benchmark: builds what is missing, then runs
# bench/control/run_control_bench.py in a network namespace of its own, under
# Xvfb with a window manager. The table goes to
# bench-results/bench-control-{date}.txt (the raw figures beside it, .json).
#
#   scripts/bench-control.sh [--runs N] [--duration SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${PN_BUILD_DIR:-build/default}
if [[ "$build" == build/default ]]; then cmake --preset default >/dev/null; fi
cmake --build "$build" -j4 --target brindlemoss pn_bench_control_echo pn_bench_control_floor
mkdir -p bench-results
out="bench-results/bench-control-$(date +%Y%m%d-%H%M%S).txt"
exec tests/control/netns.sh scripts/with-display.sh python3 bench/control/run_control_bench.py --build "$build" \
  --out "$out" "$@"
