#!/usr/bin/env bash
# Fails when an include of the shell's own code points up. Each folder of
# src/ may include its own headers and those of the folders the table below
# allows it; everything else it includes from src/ is a fault:
#
#   main                                      start-up, the dispatcher: everything but the backend
#   account control updates windows           the subsystems (control, of suite mode, also
#                                             includes windows)
#   pages                                     the shell's own page windows
#   files                                     file access (the lowest subsystem)
#   protocol common                           the scheme, strict JSON reading
#   platform                                  the interfaces
#   platform/gtk                              the backend: it includes only the interfaces, and
#                                             nothing includes it (the build links it in)
#
#   scripts/check-layering.sh [SRC]           SRC: the source folder (default src/)
#
# Prints every include that is not allowed, with its file and line.
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}

declare -A allowed=(
  [main]="account control updates windows pages files protocol common platform"
  [account]="pages files protocol common platform"
  [control]="windows pages files protocol common platform"
  [windows]="pages files protocol common platform"
  [updates]="files protocol common platform"
  [pages]="files protocol common platform"
  [files]="protocol common platform"
  [protocol]="common platform"
  [common]="platform"
  [platform]=""
  [platform/gtk]="platform"
)

# The layer of a path below src/, into $layer: platform/gtk/... is the
# backend, any other path its first folder ("" for a file directly in src/).
layer_of() {
  case $1 in
    platform/gtk/*) layer=platform/gtk ;;
    */*) layer=${1%%/*} ;;
    *) layer="" ;;
  esac
}

faults=0
# Every file's layer must be in the table.
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer_of "$rel"
  from=$layer
  if [[ -z $from || -z ${allowed[$from]+set} ]]; then
    echo "$rel: in no layer of the table (add its folder to scripts/check-layering.sh)"
    faults=$((faults + 1))
  fi
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0)

# Every quoted include of a file below src/: FILE:LINE:TEXT.
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
while IFS= read -r hit; do
  rel=${hit#"$src"/}
  file=${rel%%:*}
  rest=${rel#*:}
  line=${rest%%:*}
  text=${rest#*:}
  [[ $text =~ $include_re ]] || continue
  target=${BASH_REMATCH[1]}
  layer_of "$file"
  from=$layer
  layer_of "$target"
  to=$layer
  [[ -z $from || -z ${allowed[$from]+set} || -z $to || $to == "$from" ]] && continue
  [[ -d $src/${target%/*} ]] || continue  # not ours (a generated or outside header)
  if [[ " ${allowed[$from]} " != *" $to "* ]]; then
    echo "$file:$line: $from includes $target ($to is not below $from)"
    faults=$((faults + 1))
  fi
done < <(grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' "$include_re" "$src" | sort)

if ((faults > 0)); then
  echo "$faults include(s) point up"
  exit 1
fi
