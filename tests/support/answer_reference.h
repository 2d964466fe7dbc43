#pragma once

#include <cstdint>
#include <string>

#include "console/answers.h"
#include "text.h"

namespace answer_reference {

struct Verdict {
  bool valid = false;
  Text content;  // meaningful only when valid
  std::int16_t choice = 0;  // meaningful only when valid and for a menu choice
};

// Judges a whole candidate line from its first byte, with no state carried between calls: the
// plain reading of the rules that the incremental check must agree with.
Verdict check_whole_line(TextView line, console::AnswerKind kind);

// Types the keys into a TypedLine (Backspace removes, TAB offers its spaces, every other byte is
// offered) and checks after every key that it kept, refused and valued exactly as the whole-line
// check does. Empty when they agree throughout; otherwise the first disagreement.
std::string first_disagreement(TextView keys, console::AnswerKind kind);

}  // namespace answer_reference
