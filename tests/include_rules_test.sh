#!/usr/bin/env bash
# The include rules hold for the sources as they are, and a copy with includes past their rooms
# fails the check, naming each file and line.
# Usage: tests/include_rules_test.sh SOURCE_TREE
set -euo pipefail
tree=${1:?usage: include_rules_test.sh SOURCE_TREE}
check=$tree/scripts/check_include_rules.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$check" "$tree/src"

failures=0
fail() {
  echo "FAILED: $1"
  failures=$((failures + 1))
}

# One copy serves every case: each wrong include is reported on its own line, and the count shows
# that nothing else was.
cp -r "$tree/src" "$work/src"

# Without rules a source is refused, not let through.
rm "$work/src/include_rules"
if report=$(bash "$check" "$work/src" 2>&1); then
  fail "the sources without the frame's rules passed the check"
else
  for file in main.cpp text.h; do
    [[ $report == *"src/$file: no include_rules in its folder or above it"* ]] ||
      fail "$file without rules gave: $report"
  done
fi
cp "$tree/src/include_rules" "$work/src/include_rules"

wrong=(  # file|include to add: past the rules of the file's room
  'console/files.cpp|"board/script.h"'
  'console/files.cpp|"console/../board/script.h"'
  'board/message.cpp|<unistd.h>'
  'board/script.h|"miniaudio.h"'
  'board/later/part.inc|<termios.h>'  # a folder below a room keeps its rules
  'error/error_state.h|"console/output.h"'
  'main.cpp|<signal.h>'
  'later/room.cpp|<unistd.h>'  # a new room has the frame's rules until it has its own
)
expected=()
for case in "${wrong[@]}"; do
  file=${case%%|*} include=${case#*|}
  mkdir -p "$(dirname "$work/src/$file")"
  printf '#include %s\n' "$include" >>"$work/src/$file"
  lines=$(wc -l <"$work/src/$file")
  expected+=("src/$file:${lines// /}: #include $include is not allowed here")
done
if report=$(bash "$check" "$work/src" 2>&1); then
  fail "the copy with ${#wrong[@]} wrong includes passed the check"
else
  for message in "${expected[@]}"; do
    [[ $report == *"$message"* ]] || fail "no \"$message\" in: $report"
  done
  [[ $report == *"include rules: ${#wrong[@]} include(s) reach past their room" ]] ||
    fail "the count is not ${#wrong[@]} in: $report"
fi
exit $((failures > 0))
