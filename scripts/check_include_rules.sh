#!/usr/bin/env bash
# Holds every #include of the sources against the include_rules file of the folder that holds
# them, so that a room reaching past its rules fails the build.
# Usage: scripts/check_include_rules.sh SOURCE_ROOT
#
# A rules file lists, one to a line, what the files beside it may include:
#   "prefix      a quoted include that starts with the prefix: "board/ or "text.h"
#   <standard>   a header of the C++ standard library
#   <platform>   any other header in angle brackets: the system's and its libraries'
set -euo pipefail
root=${1:?usage: check_include_rules.sh SOURCE_ROOT}

standard=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
  coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
  cwctype deque exception execution filesystem format forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
  memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
  scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept
  stop_token streambuf string string_view syncstream system_error thread tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant vector version "
standard=" $(echo $standard) "

allowed() {  # rules file, include as written
  local rules=$1 include=$2 rule
  while IFS= read -r rule; do
    case $rule in
      \"*) [[ $include == "$rule"* ]] && return 0 ;;
      "<standard>") [[ $include == \<* && $standard == *" ${include:1:-1} "* ]] && return 0 ;;
      "<platform>") [[ $include == \<* && $standard != *" ${include:1:-1} "* ]] && return 0 ;;
    esac
  done < <(grep -E '^["<]' "$rules")
  return 1
}

violations=0
while IFS= read -r rules; do
  folder=$(dirname "$rules")
  for source in "$folder"/*.h "$folder"/*.cpp "$folder"/*.c; do
    [[ -e $source ]] || continue
    while IFS=: read -r line include; do
      if ! allowed "$rules" "$include"; then
        echo "$source:$line: #include $include is not allowed here (see $rules)" >&2
        violations=$((violations + 1))
      fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$source" |
      sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*([<"][^>"]*[>"]).*/\1:\2/')
  done
done < <(find "$root" -name include_rules | sort)
if ((violations > 0)); then
  echo "include rules: $violations include(s) reach past their room" >&2
  exit 1
fi
