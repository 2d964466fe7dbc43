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

# The check runs on every build that changes a source, so it forks the same few processes however
# many sources there are: each rules file is read once, and every include is matched in bash.
declare -A rules_of_folder=() first_rule=() rule_count=()
rule_lines=()
rules=
find_rules() {  # source file: sets rules to its nearest include_rules inside the root, or to nothing
  local folder=${1%/*} found='' visited=() line
  while :; do
    [[ -n $folder ]] || folder=/
    if [[ -n ${rules_of_folder[$folder]+known} ]]; then
      found=${rules_of_folder[$folder]}
      break
    fi
    visited+=("$folder")
    [[ -f $folder/include_rules ]] && { found=$folder/include_rules; break; }
    [[ $folder == "$root" ]] && break
    folder=${folder%/*}
  done
  for folder in "${visited[@]}"; do
    rules_of_folder[$folder]=$found
  done
  if [[ -n $found && -z ${first_rule[$found]+read} ]]; then
    first_rule[$found]=${#rule_lines[@]}
    local lines=()
    mapfile -t lines <"$found" || lines=()
    for line in "${lines[@]}"; do
      [[ $line == [\"\<]* ]] && rule_lines+=("$line")
    done
    rule_count[$found]=$((${#rule_lines[@]} - ${first_rule[$found]}))
  fi
  rules=$found
}

allowed() {  # rules file, include as written
  local include=$2 rule k first=${first_rule[$1]} count=${rule_count[$1]}
  [[ $include == \"*..* ]] && return 1
  for ((k = first; k < first + count; k++)); do
    rule=${rule_lines[k]}
    case $rule in
      \"*) [[ $include == "$rule"* ]] && return 0 ;;
      "<standard>") [[ $include == \<* && $standard == *" ${include:1:-1} "* ]] && return 0 ;;
      "<platform>") [[ $include == \<* && $standard != *" ${include:1:-1} "* ]] && return 0 ;;
    esac
  done
  return 1
}

violations=0
refuse() {
  echo "$1" >&2
  violations=$((violations + 1))
}

mapfile -t sources < <(find "$root" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inc' -o -name '*.c' \
  -o -name '*.cc' -o -name '*.cpp' \) | sort)
source_rules=()
ruled=()
for source in "${sources[@]}"; do
  find_rules "$source"
  source_rules+=("$rules")
  [[ -n $rules ]] && ruled+=("$source")
done

# The reports keep the order of the sources: one without rules is refused where it stands.
next=0
reach() {  # source, or nothing for past the last: sets rules to its rules
  while ((next < ${#sources[@]})) && [[ ${sources[next]} != "$1" ]]; do
    [[ -n ${source_rules[next]} ]] ||
      refuse "${sources[next]}: no include_rules in its folder or above it"
    next=$((next + 1))
  done
  rules=${source_rules[next]:-}
}

# grep ends each file name with a zero byte, which tr makes a line of its own: a colon in a path
# cannot then pass for the one before the line number.
current=
while IFS= read -r source && IFS=: read -r line text; do
  [[ $source == "$current" ]] || { reach "$source"; current=$source; }
  if [[ ! $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\<\"][^\>\"]*[\>\"]) ]]; then
    refuse "$source:$line: an include the check cannot read: $text"
  elif ! allowed "$rules" "${BASH_REMATCH[1]}"; then
    refuse "$source:$line: #include ${BASH_REMATCH[1]} is not allowed here (see $rules)"
  fi
done < <(((${#ruled[@]} == 0)) || printf '%s\0' "${ruled[@]}" |
  xargs -0 grep -HnZE -e '^[[:space:]]*#[[:space:]]*include' -- | tr '\0' '\n')
reach ""

if ((violations > 0)); then
  echo "include rules: $violations include(s) reach past their room" >&2
  exit 1
fi
