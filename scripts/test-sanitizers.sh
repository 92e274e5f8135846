#!/usr/bin/env bash
# The tests of the shell's own C++ under AddressSanitizer with
# UndefinedBehaviorSanitizer, and its threaded parts under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "sanitizer runs: none yet"
