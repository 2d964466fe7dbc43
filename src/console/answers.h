#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/input.h"
#include "console/output.h"
#include "text.h"

namespace console {

enum class AnswerKind { text, menu_choice };

// The line typed for one answer. Each offered byte is kept only if the whole line with it is
// still a valid answer; the scanner's state is kept wherever a kept byte changed it, so each
// check and each Backspace costs constant time however long the line grows. A text answer's
// state changes only at its quotes, so a long text line costs little more than its bytes.
class TypedLine {
 public:
  explicit TypedLine(AnswerKind kind);
  // A line whose content is kept in `content`, emptied first: the caller's variable is then the
  // answer's own storage and holds its value after every change, with no copy.
  TypedLine(AnswerKind kind, Text& content);
  TypedLine(const TypedLine&) = delete;
  TypedLine& operator=(const TypedLine&) = delete;

  // The acceptance check: true when the byte was kept.
  bool offer(unsigned char byte);
  // Offers the keys in order up to the first that the character table acts on itself or that
  // would change the scanner's state, and tells how many it took: a text line's long runs of
  // ordinary bytes are kept, or refused, at once. A menu line takes none, and neither does a
  // text line before its first byte, which may open a quoted answer.
  std::size_t offer_run(TextView keys);
  // Removes the last kept byte, if any.
  void backspace();

  std::size_t length() const;  // bytes kept, quotes included
  Text bytes() const;  // the kept bytes
  const Text& content() const;  // the text answer's value: the kept bytes less the quotes
  std::int16_t choice() const;  // the menu choice's value; 0 for a text line

 private:
  enum class Quote : std::uint8_t { none, open, closed };
  enum class Number : std::uint8_t { empty, decimal, prefix_mark, prefixed };

  // What the scan knows after a prefix of the line: enough to judge the next byte alone.
  struct State {
    Quote quote = Quote::none;
    Number number = Number::empty;
    bool negative = false;
    bool leading_zero = false;
    std::uint8_t base = 10;
    std::uint8_t digits = 0;
    std::uint32_t value = 0;
    friend bool operator==(const State&, const State&) = default;
  };
  struct Change {
    std::size_t length;  // of the kept line once the byte that made the change was added
    State state;
  };

  bool take_quote(State& state, unsigned char byte, bool& is_content) const;
  std::size_t quotes() const;  // quote bytes in the kept line: 0, 1 or 2
  static bool take_number(State& state, unsigned char byte);
  void append_content(TextView bytes);
  void make_room(std::size_t more);

  AnswerKind kind_;
  Text own_content_;
  Text& content_;  // own_content_, or the caller's
  Text menu_bytes_;  // a menu line's kept bytes; a text line's are its content and its quotes
  std::vector<Change> changes_;  // the state after the first i kept bytes: the last change at length i or less
};

// Read one line from the input by the character table, writing back each BEL; the target holds
// the value of what has been kept when the line ends.
void take_text_answer(Input& in, Output& out, Text& target);
void take_menu_choice(Input& in, Output& out, std::int16_t& target);

}  // namespace console
