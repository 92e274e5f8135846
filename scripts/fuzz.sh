#!/usr/bin/env bash
# Runs the libFuzzer targets (tests/fuzz), each for a given time, a few at a
# time, and prints executions and coverage per target.
#
#   scripts/fuzz.sh [--time SECONDS] [--jobs N] [TARGET...]
#
# --time: seconds per target (default 600). --jobs: targets run at once, one
# core each (default 4). TARGETs: names (default: every target built).
#
# Inputs that grow coverage collect in build/fuzz/work/<target> (kept between
# runs, so a later run goes on from there); logs in build/fuzz/logs. An input
# that crashes, breaks a property, leaks, hangs (10 s) or runs out of memory
# (2 GB) is written into tests/fuzz/corpus/<target>/ (crash-*, leak-*,
# timeout-*, oom-*), where the replay (scripts/test-fuzz.sh) runs it from then
# on: mend the code, then commit the input with the fix. The command fails
# when any target found such an input.
set -euo pipefail
cd "$(dirname "$0")/.."

time_per_target=600
jobs=4
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) time_per_target="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 4

build=build/fuzz
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzzers/*; do targets+=("$(basename "$binary")"); done
fi
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzzers/$target" ]; then
    echo "fuzz.sh: no fuzz target $target (tests/fuzz/CMakeLists.txt)" >&2
    exit 2
  fi
done
mkdir -p "$build/logs"

# One target: fuzzes from its committed corpus and its work folder, then
# leaves its exit status beside its log.
run_target() {
  local target="$1"
  local corpus="tests/fuzz/corpus/$target"
  local work="$build/work/$target"
  local status=0
  mkdir -p "$work"
  # The work folder comes first: libFuzzer writes new inputs into the first
  # folder only, so the committed corpus stays as it is.
  "$build/fuzzers/$target" -max_total_time="$time_per_target" -timeout=10 -rss_limit_mb=2048 \
    -report_slow_units=60 -print_final_stats=1 -artifact_prefix="$corpus/" \
    "$work" "$corpus" >"$build/logs/$target.log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$target.status"
}

# The figures of a finished run, from its log: executions, cov, ft, result.
summarize() {
  local target="$1" log="$build/logs/$target.log"
  local status execs cov ft result
  status=$(cat "$build/logs/$target.status")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    result="FOUND ${result:-an input (exit $status, see $log)}"
  fi
  printf '%-14s %12s %6s %7s  %s\n' "$target" "${execs:--}" "${cov:--}" "${ft:--}" "$result"
}

echo "fuzzing ${#targets[@]} targets, ${time_per_target} s each, $jobs at a time"
for target in "${targets[@]}"; do rm -f "$build/logs/$target.status"; done
declare -A reported=()
started=0
finished=0
while [ $finished -lt ${#targets[@]} ]; do
  while [ $started -lt ${#targets[@]} ] && [ $((started - finished)) -lt "$jobs" ]; do
    run_target "${targets[$started]}" &
    started=$((started + 1))
  done
  wait -n || true
  finished=0
  for target in "${targets[@]}"; do
    [ -f "$build/logs/$target.status" ] || continue
    finished=$((finished + 1))
    if [ -z "${reported[$target]:-}" ]; then
      summarize "$target"
      reported[$target]=1
    fi
  done
done
wait
echo

failed=0
{
  printf '%-14s %12s %6s %7s  %s\n' target executions cov ft result
  for target in "${targets[@]}"; do summarize "$target"; done
} | tee "$build/logs/summary.txt"
for target in "${targets[@]}"; do
  [ "$(cat "$build/logs/$target.status")" -eq 0 ] || failed=1
done
exit $failed
