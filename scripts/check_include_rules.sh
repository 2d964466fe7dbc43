#!/usr/bin/env bash
# Holds every #include of the sources against the include_rules file of the folder that holds
# them, or of the nearest folder above it, so that a room reaching past its rules fails the
# build. A source with no rules above it fails too.
# Usage: scripts/check_include_rules.sh SOURCE_ROOT
#
# A rules file lists, one to a line, what the files at and below its folder may include:
#   "prefix      a quoted include that starts with the prefix: "board/ or "text.h"
#   <standard>   a header of the C++ standard library
#   <platform>   any other header in angle brackets: the system's and its libraries'
# A quoted include may not climb with "..", which would step past its prefix.
set -euo pipefail
root=$(cd "${1:?usage: check_include_rules.sh SOURCE_ROOT}" && pwd)

standard=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
  chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
  coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
  cwctype deque exception execution expected filesystem flat_map flat_set format forward_list
  fstream functional future generator initializer_list iomanip ios iosfwd iostream istream
  iterator latch limits list locale map mdspan memory memory_resource mutex new numbers numeric
  optional ostream print queue random ranges ratio regex scoped_allocator semaphore set
  shared_mutex source_location span spanstream sstream stack stacktrace stdexcept stdfloat
  stop_token streambuf string string_view syncstream system_error thread tuple type_traits
  typeindex typeinfo unordered_map unordered_set utility valarray variant vector version "
standard=" $(echo $standard) "

rules_for() {  # source file: the nearest include_rules at or above its folder, inside the root
  local folder
  folder=$(dirname "$1")
  while :; do
    [[ -f $folder/include_rules ]] && { echo "$folder/include_rules"; return; }
    [[ $folder == "$root" ]] && return
    folder=$(dirname "$folder")
  done
}

allowed() {  # rules file, include as written
  local rules=$1 include=$2 rule
  [[ $include == \"*..* ]] && return 1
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
refuse() {
  echo "$1" >&2
  violations=$((violations + 1))
}

while IFS= read -r source; do
  rules=$(rules_for "$source")
  if [[ -z $rules ]]; then
    refuse "$source: no include_rules in its folder or above it"
    continue
  fi
  while IFS=: read -r line text; do
    if [[ ! $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\<\"][^\>\"]*[\>\"]) ]]; then
      refuse "$source:$line: an include the check cannot read: $text"
    elif ! allowed "$rules" "${BASH_REMATCH[1]}"; then
      refuse "$source:$line: #include ${BASH_REMATCH[1]} is not allowed here (see $rules)"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$source" || true)
done < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.c' -o -name '*.cc' \
  -o -name '*.cpp' \) | sort)

if ((violations > 0)); then
  echo "include rules: $violations include(s) reach past their room" >&2
  exit 1
fi
