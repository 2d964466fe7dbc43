#!/usr/bin/env bash
# The include rules hold for the sources as they are, and a copy with one include past its room
# fails the check, naming the file and the line.
# Usage: tests/include_rules_test.sh SOURCE_TREE
set -euo pipefail
tree=${1:?usage: include_rules_test.sh SOURCE_TREE}
check=$tree/scripts/check_include_rules.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$check" "$tree/src"

failures=0
expect_refused() {  # file, include to add, what the report must name
  local file=$1 include=$2
  rm -rf "$work/src"
  cp -r "$tree/src" "$work/src"
  mkdir -p "$(dirname "$work/src/$file")"
  printf '#include %s\n' "$include" >>"$work/src/$file"
  local lines
  lines=$(wc -l <"$work/src/$file")
  lines=${lines// /}
  if report=$(bash "$check" "$work/src" 2>&1); then
    echo "FAILED: $file including $include passed the check"
    failures=$((failures + 1))
  elif [[ $report != *"src/$file:$lines: #include $include is not allowed here"* ]]; then
    echo "FAILED: $file including $include gave: $report"
    failures=$((failures + 1))
  fi
}

expect_refused console/files.cpp '"board/script.h"'
expect_refused console/files.cpp '"console/../board/script.h"'
expect_refused board/message.cpp '<unistd.h>'
expect_refused board/script.h '"miniaudio.h"'
expect_refused board/later/part.inc '<termios.h>'  # a folder below a room keeps its rules
expect_refused error/error_state.h '"console/output.h"'
expect_refused main.cpp '<signal.h>'
expect_refused later/room.cpp '<unistd.h>'  # a new room has the frame's rules until it has its own
# Without rules a source is refused, not let through.
rm -rf "$work/src"
cp -r "$tree/src" "$work/src"
rm "$work/src/include_rules"
if report=$(bash "$check" "$work/src" 2>&1) || [[ $report != *"src/main.cpp: no include_rules in its folder or above it"* ]]; then
  echo "FAILED: main.cpp without rules gave: $report"
  failures=$((failures + 1))
fi
exit $((failures > 0))
