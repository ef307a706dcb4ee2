#!/usr/bin/env bash
# Checks that every C++ file outside engine/ has the layout of .clang-format
# (the engine keeps the hand layout of its tables and inner loops).
# usage: tools/check_format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check_format: clang-format is missing (run tools/bootstrap.sh)" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' ':!:engine/**')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  echo "check_format: these files differ from .clang-format (tools/check_format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
