#include "console/answers.h"

namespace console {

namespace {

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

TypedLine::TypedLine(AnswerKind kind) : kind_(kind), changes_{{0, State{}}} {}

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
  if (is_content) content_.push_back(static_cast<char>(byte));
  if (!(next == changes_.back().state)) changes_.push_back({kept, next});
  return true;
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

// The character table; after_change runs whenever the kept line has changed.
template <typename AfterChange>
void take_answer(Input& in, Output& out, TypedLine& line, AfterChange after_change) {
  std::size_t pending_spaces = 0;
  for (;;) {
    unsigned char byte = ' ';
    if (pending_spaces > 0) {
      --pending_spaces;
    } else {
      byte = in.next_byte();
    }
    switch (byte) {
      case 7: out.print_prompt(TextView("\a", 1)); break;
      case 8:
        line.backspace();
        after_change();
        break;
      case 9: pending_spaces = 8 - line.length() % 8; break;
      case 13: in.join_following_lf(); return;
      case 10: return;
      case 11:
      case 12:
      case 28:
      case 29:
      case 30:
      case 31: break;
      default:
        if (line.offer(byte)) after_change();
        break;
    }
  }
}

}  // namespace

void take_text_answer(Input& in, Output& out, Text& target) {
  target.clear();
  TypedLine line(AnswerKind::text);
  // The content changes only at its end and by one byte at a time, so the target can follow
  // it without copying the whole line each time.
  take_answer(in, out, line, [&] {
    const Text& content = line.content();
    if (content.size() > target.size()) {
      target.push_back(content.back());
    } else {
      target.resize(content.size());
    }
  });
}

void take_menu_choice(Input& in, Output& out, std::int16_t& target) {
  target = 0;
  TypedLine line(AnswerKind::menu_choice);
  take_answer(in, out, line, [&] { target = line.choice(); });
}

}  // namespace console
