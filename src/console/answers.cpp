#include "console/answers.h"

#include <algorithm>
#include <array>
#include <optional>

#include "console/large_text.h"

namespace console {

namespace {

// What the character table does with each byte; every byte it does not act on itself is
// offered to the acceptance check.
enum class Key : std::uint8_t { offered, bell, backspace, tab, carriage_return, line_feed, ignored };

constexpr std::array<Key, 256> character_table = [] {
  std::array<Key, 256> table{};
  table[7] = Key::bell;
  table[8] = Key::backspace;
  table[9] = Key::tab;
  table[10] = Key::line_feed;
  table[13] = Key::carriage_return;
  for (int byte : {11, 12, 28, 29, 30, 31}) table[byte] = Key::ignored;
  return table;
}();

// The length of the start of `keys` that the character table only offers, up to a `stop` byte.
std::size_t offered_run(TextView keys, std::optional<char> stop = std::nullopt) {
  std::size_t run = 0;
  while (run < keys.size() && keys[run] != stop &&
         character_table[static_cast<unsigned char>(keys[run])] == Key::offered)
    ++run;
  return run;
}

bool is_decimal_digit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

// The byte's worth as a digit of any base up to 16; 16 for a byte that is no digit at all.
unsigned digit_value(unsigned char byte) {
  if (is_decimal_digit(byte)) return byte - '0';
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  return 16;
}

unsigned max_digits(unsigned base) { return base == 16 ? 4 : base == 8 ? 6 : 16; }

}  // namespace

TypedLine::TypedLine(AnswerKind kind) : kind_(kind), content_(own_content_), changes_{{0, State{}}} {}

TypedLine::TypedLine(AnswerKind kind, Text& content) : kind_(kind), content_(content), changes_{{0, State{}}} {
  content_.clear();
}

bool TypedLine::take_quote(State& state, unsigned char byte, bool& is_content) const {
  is_content = false;
  switch (state.quote) {
    case Quote::none:
      if (byte == '"' && length() == 0) {
        state.quote = Quote::open;
        return true;
      }
      // An unquoted comma would start a second value.
      if (byte == ',') return false;
      break;
    case Quote::open:
      if (byte == '"') {
        state.quote = Quote::closed;
        return true;
      }
      break;
    case Quote::closed: return false;
  }
  is_content = true;
  return true;
}

bool TypedLine::take_number(State& state, unsigned char byte) {
  switch (state.number) {
    case Number::empty:
      if (byte == '&') {
        state.number = Number::prefix_mark;
        return true;
      }
      state.number = Number::decimal;
      if (byte == '-') {
        state.negative = true;
        return true;
      }
      break;
    case Number::decimal: break;
    case Number::prefix_mark:
      switch (byte) {
        case 'H':
        case 'h': state.base = 16; break;
        case 'O':
        case 'o': state.base = 8; break;
        case 'B':
        case 'b': state.base = 2; break;
        default: return false;
      }
      state.number = Number::prefixed;
      return true;
    case Number::prefixed: {
      const unsigned digit = digit_value(byte);
      if (digit >= state.base || state.digits == max_digits(state.base)) return false;
      ++state.digits;
      state.value = state.value * state.base + digit;
      return state.value <= 65535;
    }
  }
  // A decimal digit after the optional minus sign.
  if (!is_decimal_digit(byte) || state.leading_zero) return false;
  if (state.digits++ == 0) state.leading_zero = byte == '0';
  state.value = state.value * 10 + (byte - '0');
  return state.value <= (state.negative ? 32768u : 32767u);
}

bool TypedLine::offer(unsigned char byte) {
  State next = changes_.back().state;
  bool is_content = false;
  if (!take_quote(next, byte, is_content)) return false;
  if (is_content && kind_ == AnswerKind::menu_choice && !take_number(next, byte)) return false;
  const std::size_t kept = length() + 1;
  if (kind_ == AnswerKind::menu_choice) menu_bytes_.push_back(static_cast<char>(byte));
  if (is_content) {
    make_room(1);
    content_.push_back(static_cast<char>(byte));
  }
  if (!(next == changes_.back().state)) changes_.push_back({kept, next});
  return true;
}

std::size_t TypedLine::offer_run(TextView keys) {
  if (kind_ != AnswerKind::text) return 0;
  switch (changes_.back().state.quote) {
    case Quote::none: {
      if (length() == 0) return 0;  // the first byte may open a quoted answer
      // A comma is refused, and the run goes on past it.
      std::size_t taken = 0;
      for (;;) {
        const std::size_t run = offered_run(keys.substr(taken), ',');
        append_content(keys.substr(taken, run));
        taken += run;
        if (taken == keys.size() || keys[taken] != ',') return taken;
        ++taken;
      }
    }
    case Quote::open: {
      const std::size_t run = offered_run(keys, '"');
      append_content(keys.substr(0, run));
      return run;
    }
    case Quote::closed: return offered_run(keys);  // all of them refused
  }
  return 0;
}

void TypedLine::append_content(TextView bytes) {
  make_room(bytes.size());
  content_.append(bytes);
}

void TypedLine::make_room(std::size_t more) {
  // A long answer grows in room advised for huge pages, and by doubling, as a text would.
  if (content_.capacity() - content_.size() < more) {
    reserve_text(content_, std::max(2 * content_.capacity(), content_.size() + more));
  }
}

void TypedLine::backspace() {
  const std::size_t kept = length();
  if (kept == 0) return;
  // Only the opening and the closing quote move the quote state, and neither is content.
  bool quote_moved = false;
  if (changes_.back().length == kept) {
    quote_moved = changes_.back().state.quote != changes_[changes_.size() - 2].state.quote;
    changes_.pop_back();
  }
  if (!quote_moved) content_.pop_back();
  if (kind_ == AnswerKind::menu_choice) menu_bytes_.pop_back();
}

std::size_t TypedLine::quotes() const {
  switch (changes_.back().state.quote) {
    case Quote::none: return 0;
    case Quote::open: return 1;
    case Quote::closed: return 2;
  }
  return 0;
}

std::size_t TypedLine::length() const {
  return kind_ == AnswerKind::menu_choice ? menu_bytes_.size() : content_.size() + quotes();
}

Text TypedLine::bytes() const {
  if (kind_ == AnswerKind::menu_choice) return menu_bytes_;
  const Quote quote = changes_.back().state.quote;
  return (quote == Quote::none ? "" : "\"") + content_ + (quote == Quote::closed ? "\"" : "");
}

const Text& TypedLine::content() const { return content_; }

std::int16_t TypedLine::choice() const {
  const State& state = changes_.back().state;
  const auto value = static_cast<std::int32_t>(state.value);
  if (state.number == Number::prefixed) {
    return static_cast<std::int16_t>(value > 32767 ? value - 65536 : value);
  }
  return static_cast<std::int16_t>(state.negative ? -value : value);
}

namespace {

// The character table; after_change runs whenever the kept line may have changed.
template <typename AfterChange>
void take_answer(Input& in, Output& out, TypedLine& line, AfterChange after_change) {
  std::size_t pending_spaces = 0;
  for (;;) {
    unsigned char byte = ' ';
    if (pending_spaces > 0) {
      --pending_spaces;
    } else {
      if (const std::size_t run = line.offer_run(in.bytes_at_hand())) {
        in.skip(run);
        after_change();
      }
      byte = in.next_byte();
    }
    switch (character_table[byte]) {
      case Key::bell: out.print_prompt(TextView("\a", 1)); break;
      case Key::backspace:
        line.backspace();
        after_change();
        break;
      case Key::tab: pending_spaces = 8 - line.length() % 8; break;
      case Key::carriage_return: in.join_following_lf(); return;
      case Key::line_feed: return;
      case Key::ignored: break;
      case Key::offered:
        if (line.offer(byte)) after_change();
        break;
    }
  }
}

}  // namespace

void take_text_answer(Input& in, Output& out, Text& target) {
  TypedLine line(AnswerKind::text, target);
  take_answer(in, out, line, [] {});
}

void take_menu_choice(Input& in, Output& out, std::int16_t& target) {
  target = 0;
  TypedLine line(AnswerKind::menu_choice);
  take_answer(in, out, line, [&] { target = line.choice(); });
}

}  // namespace console
