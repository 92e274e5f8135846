#!/usr/bin/env bash
# The benchmark command: installs what is missing, builds what is out of date
# (the program and the benchmarks' own programs), runs every benchmark under
# Xvfb with a window manager and prints the table of figures, which is also
# written to bench-results/bench-{date}.txt (the raw figures beside it, .json).
#
#   scripts/bench.sh [--runs N] [--only startup|rtt|serve|files|cloud|cloud_peak]... [-v]
#
# PN_BUILD_DIR names another build folder than the default preset's
# (build/default); it is configured as an optimised build when new.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${PN_BUILD_DIR:-build/default}
targets=(brindlemoss pn_bench_baseline pn_bench_shell)
if [[ "$build" == build/default ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target "${targets[@]}"
else
  [[ -f "$build/CMakeCache.txt" ]] ||
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi
mkdir -p bench-results
out="bench-results/bench-$(date +%Y%m%d-%H%M%S).txt"
exec scripts/with-display.sh python3 bench/run_bench.py --build "$build" --out "$out" "$@"
