#!/usr/bin/env bash
# The tests of the shell's own C++ under AddressSanitizer with
# UndefinedBehaviorSanitizer (preset asan: the tests labelled `asan`), and its
# threaded parts under ThreadSanitizer (preset tsan: the tests labelled
# `tsan`). See cmake/Sanitizers.cmake for the labels.
#
#   scripts/test-sanitizers.sh                     both presets
#   scripts/test-sanitizers.sh tsan [CTEST ARGS]   one preset, e.g. -R platform.lifecycle
#
# Builds only the target sanitizer_tests of each preset. Every process a test
# starts writes its sanitizer reports to a file of its own (the programs that
# process tests start write nothing to the test's output), so the stage fails
# when a test fails or any report was written, and prints the reports.
# PN_JOBS sets the parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
presets=(asan tsan)
if [[ $# -gt 0 && ( "$1" == asan || "$1" == tsan ) ]]; then
  presets=("$1")
  shift
fi
jobs=${PN_JOBS:-$(nproc)}
supp=$root/tests/sanitizers

# GCC's sanitizer runtimes cannot always place their shadow memory when the
# kernel randomizes mmap addresses with 32 bits (the default of newer
# kernels); without address randomization they always can.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi

status=0
for preset in "${presets[@]}"; do
  build=build/$preset
  logs=$root/$build/sanitizer-logs
  echo "== $preset: build" >&2
  start=$(date +%s)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target sanitizer_tests
  built=$(date +%s)
  rm -rf "$logs"
  mkdir -p "$logs"
  common="log_path=$logs/report:log_exe_name=1"
  case $preset in
    asan)
      env=(ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:halt_on_error=1:$common"
           LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
           UBSAN_OPTIONS="suppressions=$supp/ubsan.supp:print_suppressions=0:print_stacktrace=1:halt_on_error=1:$common")
      ;;
    tsan)
      env=(TSAN_OPTIONS="suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1:$common")
      ;;
  esac
  echo "== $preset: tests" >&2
  if ! env "${env[@]}" "${no_aslr[@]}" scripts/with-display.sh \
      ctest --preset "$preset" -L "^$preset\$" -j "$jobs" "$@"; then
    status=1
  fi
  shopt -s nullglob
  reports=("$logs"/report.*)
  shopt -u nullglob
  if [[ ${#reports[@]} -gt 0 ]]; then
    status=1
    echo "== $preset: ${#reports[@]} process(es) wrote sanitizer reports:" >&2
    for report in "${reports[@]}"; do
      echo "---- $report" >&2
      head -n 300 "$report" >&2
    done
  fi
  echo "== $preset: build $((built - start)) s, tests $(($(date +%s) - built)) s" >&2
done
exit $status
