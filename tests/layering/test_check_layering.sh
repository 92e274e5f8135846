#!/usr/bin/env bash
# scripts/check-layering.sh against a small source tree: each include below
# is either allowed (a lower layer, its own folder, an outside header) or a
# fault the check must name by file and line.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{main,account,control,windows,updates,pages,files,protocol,common,platform/gtk}
for dir in main account control windows updates pages files protocol common platform platform/gtk; do
  : >"$tree/$dir/own.hpp"
done

# file | include line | expected: ok or up
cases=(
  "main/a.cpp|#include \"account/own.hpp\"|ok"
  "main/b.cpp|#include \"platform/own.hpp\"|ok"
  "windows/a.cpp|#include \"files/own.hpp\"|ok"
  "windows/b.cpp|#include \"pages/own.hpp\"|ok"
  "control/a.cpp|#include \"windows/own.hpp\"|ok"
  "account/a.cpp|#include \"pages/own.hpp\"|ok"
  "files/a.cpp|#include \"files/own.hpp\"|ok"
  "files/b.cpp|#include \"build_config.hpp\"|ok"
  "files/c.cpp|#include <windows/own.hpp>|ok"
  "platform/gtk/a.cpp|#include \"platform/own.hpp\"|ok"
  "files/launch.hpp|#include \"windows/own.hpp\"|up"
  "windows/suite.cpp|#include \"main/own.hpp\"|up"
  "account/window.cpp|#include \"main/own.hpp\"|up"
  "account/b.cpp|#include \"windows/own.hpp\"|up"
  "pages/a.cpp|#include \"windows/own.hpp\"|up"
  "updates/a.cpp|#include \"pages/own.hpp\"|up"
  "protocol/a.cpp|#include \"files/own.hpp\"|up"
  "common/a.cpp|  #  include \"protocol/own.hpp\"|up"
  "platform/a.cpp|#include \"platform/gtk/own.hpp\"|up"
  "platform/gtk/b.cpp|#include \"files/own.hpp\"|up"
  "main/c.cpp|#include \"platform/gtk/own.hpp\"|up"
)
failures=0
for case in "${cases[@]}"; do
  IFS='|' read -r file include want <<<"$case"
  printf '// first line\n%s\n' "$include" >"$tree/$file"
  out=$("$check" "$tree" 2>&1)
  code=$?
  got=ok
  if ((code != 0)); then got=up; fi
  if [[ $got != "$want" ]]; then
    echo "FAIL $file with '$include': wanted $want, got $got: $out"
    failures=$((failures + 1))
  elif [[ $want == up && $out != *"$file:2:"* ]]; then
    echo "FAIL $file with '$include': the report names no file and line: $out"
    failures=$((failures + 1))
  fi
  rm "$tree/$file"
done

# A folder the table does not know is a fault too: a new layer must be placed.
mkdir -p "$tree/plugins"
printf '#include "platform/own.hpp"\n' >"$tree/plugins/a.cpp"
if out=$("$check" "$tree" 2>&1) || [[ $out != *"plugins/a.cpp"* ]]; then
  echo "FAIL an unknown folder passed: $out"
  failures=$((failures + 1))
fi
rm -r "$tree/plugins"

# The clean tree passes.
"$check" "$tree" || { echo "FAIL the clean tree"; failures=$((failures + 1)); }
echo "$failures failure(s)"
((failures == 0))
