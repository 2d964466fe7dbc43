#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Takes the pieces, then a CR, as one text answer through the input reader, each piece arriving
// in a read of its own, and checks that the value and the bytes written are those of the same
// keys taken one at a time by the character table. The pieces hold no line end. Empty when they
// agree; otherwise what differed.
std::string first_disagreement_taking_runs(const std::vector<Text>& pieces);

}  // namespace answer_reference
