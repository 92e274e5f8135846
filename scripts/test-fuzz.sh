#!/usr/bin/env bash
# Replays every fuzz target's committed corpus (tests/fuzz/corpus/<target>).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "fuzz replay: no targets yet"
