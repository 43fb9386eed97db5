#!/bin/sh
# Lists the tracked C and C++ files that drift from the tree's .clang-format
# and fails when there is one: format them with `clang-format -i <files>`.
#   format_drift.sh <source folder> <clang-format>
set -u
root=$1
clang_format=$2
cd "$root" || exit 2

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.c' '*.cpp' '*.h')
else
  files=$(find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
[ -n "$files" ] || { echo "no C or C++ files found under $root"; exit 2; }

# One run over every file; each drifting line is reported as
# <file>:<line>:<column>: error: code should be clang-formatted.
report=$(echo "$files" | xargs "$clang_format" --dry-run -Werror 2>&1 >/dev/null)
status=$?
drifting=$(echo "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*/\1/p' | sort -u)
if [ -n "$drifting" ]; then
  echo "These files drift from .clang-format:"
  echo "$drifting"
  exit 1
fi
if [ $status -ne 0 ]; then
  echo "$report"
  exit 1
fi
echo "Every C and C++ file follows .clang-format."
