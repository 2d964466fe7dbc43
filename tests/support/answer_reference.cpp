/*
 * Checks the console's answer typing against a plain reference. check_whole_line applies the
 * quote, comma and number rules to a complete line from scratch. first_disagreement types keys
 * into a console::TypedLine and, after each key, compares what it kept, its content and its menu
 * choice with the whole-line verdict on the same bytes. first_disagreement_taking_runs replays
 * pieces into a TypedLine one byte at a time to get the expected answer and bells, then sends the
 * same pieces through a socket pair to console::take_text_answer and compares the results. Each
 * checker returns an empty string when the two sides agree and otherwise a message quoting the
 * keys.
 */
#include "support/answer_reference.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "support/memory_console.h"

namespace answer_reference {

namespace {

// The quote and comma rules: the content of the line, or nothing when they fail.
std::optional<Text> quote_content(TextView line) {
  // A leading quote starts a quoted line. With no closing quote yet, the rest of the line is the
  // content, so "ab gives ab. A closing quote must be the last byte, so "a"b fails, while "a,b"
  // gives a,b.
  if (!line.empty() && line[0] == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == TextView::npos) return Text(line.substr(1));
    if (close != line.size() - 1) return std::nullopt;
    return Text(line.substr(1, close - 1));
  }
  // Unquoted, any comma fails the line; every other byte, spaces included, is content.
  if (line.find(',') != TextView::npos) return std::nullopt;
  return Text(line);
}

// Returns the value of a hexadecimal digit in either case, or -1; callers also reject digits at or
// above their base.
int digit_value(char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  return -1;
}

// A lone & gives 0, and so does a prefix with no digits after it (&H); an unknown letter after &
// fails.
std::optional<std::int16_t> prefixed_value(TextView content) {
  if (content.size() == 1) return 0;
  int base = 0;
  std::size_t max_digits = 0;
  switch (content[1]) {
    case 'H':
    case 'h':
      base = 16;
      max_digits = 4;
      break;
    case 'O':
    case 'o':
      base = 8;
      max_digits = 6;
      break;
    case 'B':
    case 'b':
      base = 2;
      max_digits = 16;
      break;
    default: return std::nullopt;
  }
  const TextView digits = content.substr(2);
  if (digits.size() > max_digits) return std::nullopt;
  long value = 0;
  for (char byte : digits) {
    const int digit = digit_value(byte);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
  }
  // Six octal digits can reach 262143, so this limit is needed too. Values above 32767 wrap to
  // negative: &HFFFF is 65535 - 65536 = -1, and &H8000 is -32768.
  if (value > 65535) return std::nullopt;
  return static_cast<std::int16_t>(value > 32767 ? value - 65536 : value);
}

// content is never empty here, since number_value handles that case. A lone minus gives 0, and a
// leading zero followed by more digits fails, as in 007 or -01.
std::optional<std::int16_t> decimal_value(TextView content) {
  const bool negative = content[0] == '-';
  const TextView digits = content.substr(negative ? 1 : 0);
  if (digits.empty()) return 0;
  if (digits[0] == '0' && digits.size() > 1) return std::nullopt;
  long value = 0;
  for (char byte : digits) {
    if (byte < '0' || byte > '9') return std::nullopt;
    value = value * 10 + (byte - '0');
    // Stopping as soon as the value passes 32768 keeps a long run of digits from overflowing
    // value.
    if (value > 32768) return std::nullopt;
  }
  // Only a negative number may reach 32768: -32768 passes and 32768 fails.
  if (value > (negative ? 32768 : 32767)) return std::nullopt;
  return static_cast<std::int16_t>(negative ? -value : value);
}

// The number rules: the value of the content, or nothing when they fail.
std::optional<std::int16_t> number_value(TextView content) {
  if (content.empty()) return 0;
  if (content[0] == '&') return prefixed_value(content);
  return decimal_value(content);
}

}  // namespace

// The verdict stays invalid, with empty content, when the quote or comma rule fails or a menu
// choice is not a number. Text answers take the content as it is.
Verdict check_whole_line(TextView line, console::AnswerKind kind) {
  Verdict verdict;
  std::optional<Text> content = quote_content(line);
  if (!content) return verdict;
  if (kind == console::AnswerKind::menu_choice) {
    const std::optional<std::int16_t> number = number_value(*content);
    if (!number) return verdict;
    verdict.choice = *number;
  }
  verdict.valid = true;
  verdict.content = std::move(*content);
  return verdict;
}

namespace {

// Printable ASCII other than backslash and quote is shown as it is, everything else as \xHH, which
// uses 5 of escape's 8 bytes.
std::string quoted(TextView bytes) {
  std::string shown = "\"";
  for (unsigned char byte : bytes) {
    if (byte >= 32 && byte < 127 && byte != '\\' && byte != '"') {
      shown += static_cast<char>(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      shown += escape;
    }
  }
  return shown + "\"";
}

// Offers one byte to both checks; empty when they agree on it and on the line it leaves.
std::string offer_to_both(console::TypedLine& line, Text& kept, unsigned char byte, console::AnswerKind kind) {
  const Text candidate = kept + static_cast<char>(byte);
  const Verdict verdict = check_whole_line(candidate, kind);
  if (line.offer(byte) != verdict.valid) {
    return "the last byte of " + quoted(candidate) + (verdict.valid ? " was refused" : " was kept");
  }
  // Refused by both: kept stays as it was, and the caller's check then requires TypedLine's bytes
  // to be unchanged as well.
  if (!verdict.valid) return "";
  kept = candidate;
  if (line.content() != verdict.content) {
    return "content " + quoted(line.content()) + " of " + quoted(kept) + ", expected " + quoted(verdict.content);
  }
  if (kind == console::AnswerKind::menu_choice && line.choice() != verdict.choice) {
    return "choice " + std::to_string(line.choice()) + " of " + quoted(kept) + ", expected " +
           std::to_string(verdict.choice);
  }
  return "";
}

}  // namespace

std::string first_disagreement(TextView keys, console::AnswerKind kind) {
  console::TypedLine line(kind);
  Text kept;
  for (unsigned char byte : keys) {
    std::string disagreement;
    // Both sides drop the last byte, and an empty line stays empty on both. The shortened line is
    // then judged afresh.
    if (byte == 8) {
      line.backspace();
      if (!kept.empty()) kept.pop_back();
      const Verdict verdict = check_whole_line(kept, kind);
      if (line.content() != verdict.content) disagreement = "content after a Backspace to " + quoted(kept);
      if (kind == console::AnswerKind::menu_choice && line.choice() != verdict.choice) {
        disagreement = "choice after a Backspace to " + quoted(kept);
      }
    } else if (byte == 9) {
      // TAB offers spaces up to the next multiple of 8 of the kept length: 3 kept bytes give 5
      // spaces, 8 give 8. A refused space leaves kept as it is but still uses up one of the count.
      for (std::size_t spaces = 8 - kept.size() % 8; spaces > 0 && disagreement.empty(); --spaces) {
        disagreement = offer_to_both(line, kept, ' ', kind);
      }
    } else {
      disagreement = offer_to_both(line, kept, byte, kind);
    }
    // Besides content and choice, the raw bytes TypedLine holds must match the reference after
    // every key.
    if (disagreement.empty() && line.bytes() != kept)
      disagreement = "kept " + quoted(line.bytes()) + " for " + quoted(kept);
    if (!disagreement.empty()) return "keys " + quoted(keys) + ": " + disagreement;
  }
  return "";
}

namespace {

// Handed to the input reader below; it ends the whole test process with abort and never returns.
[[noreturn]] void input_ended_before_its_line_end() { std::abort(); }

}  // namespace

std::string first_disagreement_taking_runs(const std::vector<Text>& pieces) {
  // One key at a time, as the character table takes them.
  console::TypedLine line(console::AnswerKind::text);
  // The written output must be exactly one BEL for each byte 7 among the pieces; bells are never
  // offered to the line.
  Text bells;
  for (const Text& piece : pieces) {
    for (unsigned char byte : piece) {
      if (byte == 7) {
        bells += '\a';
      } else if (byte == 8) {
        line.backspace();
      } else if (byte == 9) {
        // TAB fills to the next multiple of 8 of the line's length. Bytes 11, 12 and 28 to 31 are
        // dropped, and every other byte is offered.
        for (std::size_t spaces = 8 - line.length() % 8; spaces > 0; --spaces) line.offer(' ');
      } else if (byte != 11 && byte != 12 && (byte < 28 || byte > 31)) {
        line.offer(byte);
      }
    }
  }

  // A packet socket hands over each piece in a read of its own. It holds only so many packets,
  // so they are sent beside the reader; one longer than a read goes in parts.
  int ends[2];
  // SOCK_SEQPACKET keeps the message boundaries, so a read never joins two pieces.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return "no socket pair";
  bool sent = true;
  std::thread sender([&] {
    for (const Text& piece : pieces) {
      // An empty packet would read as the end of the input.
      for (std::size_t part = 0; part < piece.size() && sent; part += console::Input::read_size) {
        const std::size_t size = std::min(piece.size() - part, console::Input::read_size);
        sent = send(ends[1], piece.data() + part, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
      }
    }
    // The CR ends the answer, and closing the socket afterwards makes any further read see end of
    // input.
    sent = sent && send(ends[1], "\r", 1, MSG_NOSIGNAL) == 1;
    close(ends[1]);
  });
  MemoryConsole console;
  console::Input in(ends[0], false, input_ended_before_its_line_end);
  // take_text_answer must replace this starting value, so an answer that was never set shows up as
  // stale.
  Text value = "stale";
  console::take_text_answer(in, console.out(), value);
  // Closing the reader's end before join makes any send still blocked on a full socket fail
  // instead of hanging the join. MSG_NOSIGNAL keeps that failure from raising SIGPIPE.
  close(ends[0]);
  sender.join();
  if (!sent) return "the pieces could not be sent";

  Text keys;
  for (const Text& piece : pieces) keys += quoted(piece) + " ";
  if (value != line.content())
    return "pieces " + keys + "gave " + quoted(value) + ", expected " + quoted(line.content());
  if (console.written() != bells) return "pieces " + keys + "wrote " + quoted(console.written());
  return "";
}

}  // namespace answer_reference
