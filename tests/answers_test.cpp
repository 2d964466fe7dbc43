/*
 * Checks how take_menu_choice and take_text_answer turn typed bytes into a stored answer, each run
 * against a MemoryConsole that serves a fixed byte string and calls throw_end_of_input when it
 * runs dry. Table tests pin the stored value, the bytes written back to the console and, for menu
 * choices, the kept line as replayed through TypedLine by kept_line. Line-end tests feed several
 * answers from one input. The randomized tests compare against answer_reference under fixed seeds,
 * so a failing round repeats exactly.
 */
#include "console/answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/answer_reference.h"
#include "support/memory_console.h"

using namespace std::string_literals;

namespace console {
namespace {

// Thrown when the console's input runs out, so that a test can stop a reader mid-line and then
// look at what its target already holds.
struct EndOfInput {};
[[noreturn]] void throw_end_of_input() { throw EndOfInput{}; }

// Control bytes as escapes, so that a failing case names its keys.
std::string shown(TextView bytes) {
  std::string result;
  for (unsigned char byte : bytes) {
    // The backslash is escaped as well, so a trace such as "\x07" can only mean byte 7 and never a
    // typed backslash followed by text.
    if (byte >= 32 && byte < 127 && byte != '\\') {
      result += static_cast<char>(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      result += escape;
    }
  }
  return result;
}

// Bytes 11, 12 and 28 to 31 leave the kept line unchanged; the rows with \v and \x1f show them
// dropped.
bool is_ignored(unsigned char byte) { return byte == 11 || byte == 12 || (byte >= 28 && byte <= 31); }

// The kept line for keys typed without a line end, with TAB and Backspace taken as the
// character table takes them.
Text kept_line(TextView keys, AnswerKind kind) {
  TypedLine line(kind);
  for (unsigned char byte : keys) {
    if (byte == 8) {
      line.backspace();
    } else if (byte == 9) {
      // Pads to the next multiple of 8 over the kept bytes: after "abc" (length 3) it offers 5
      // spaces, after "abcdefgh" (length 8) a full 8; offered spaces may still be refused for a
      // menu choice.
      for (std::size_t spaces = 8 - line.length() % 8; spaces > 0; --spaces) line.offer(' ');
    } else if (byte != 7 && !is_ignored(byte)) {
      line.offer(byte);
    }
  }
  return line.bytes();
}

struct MenuCase {
  Text keys;  // typed before Enter
  Text kept;
  std::int16_t choice;
  // What the reader sends to the console; empty unless a bell was typed.
  Text written = "";
};

TEST(TakeMenuChoiceTest, KeepsOnlyBytesThatLeaveAValidNumber) {
  // The rows trace the 16-bit limits: "32768" keeps "3276" because the 8 would pass 32767,
  // "-32768" is kept whole, and based numbers are bit patterns, so "&H8000" is -32768 and
  // "&O200000" stops at "&O20000", which is 8192.
  const std::vector<MenuCase> cases = {
      {"x2", "2", 2},
      {"5a6", "56", 56},
      {"32768", "3276", 3276},
      {"99999", "9999", 9999},
      {"-32768", "-32768", -32768},
      {"-32769", "-3276", -3276},
      {"007", "0", 0},
      {"-", "-", 0},
      {"abc", "", 0},
      {"", "", 0},
      {"12.5", "125", 125},
      {"+5", "5", 5},
      {" 12", "12", 12},
      {"3\t5", "35", 35},
      {"1,2", "12", 12},
      {"--5", "-5", -5},
      {"&HFFFF", "&HFFFF", -1},
      {"&hffff", "&hffff", -1},
      {"&H8000", "&H8000", -32768},
      {"&HFFFFF", "&HFFFF", -1},
      {"&H0000F", "&H0000", 0},
      {"&O177777", "&O177777", -1},
      {"&O200000", "&O20000", 8192},
      {"&B1111111111111111", "&B1111111111111111", -1},
      {"&X5", "&", 0},
      {"-&H5", "-5", -5},
      {"\"5\"6", "\"5\"", 5},
      // NUL and bytes above 127 are no digits.
      {"1\0\xC8"s
       "2",
       "12", 12},
      {"1\a2", "12", 12, "\a"},
      {"1\v2\x1f"
       "3",
       "123", 123},
      {"\t7", "7", 7},
      {"\b5", "5", 5},
      // A Backspace gives back the number state from before the removed byte.
      {"0\b7", "7", 7},
      {"&HFFFF\b\b\b\b\b\b-1", "-1", -1},
      {"\"5\"\b6", "\"56", 56},
      {"\",5", "\"5", 5},
      {"&o777777", "&o77777", 32767},
      {"&O0000007", "&O000000", 0},
      {"&b101", "&b101", 5},
  };
  for (const MenuCase& row : cases) {
    SCOPED_TRACE("keys: " + shown(row.keys));
    MemoryConsole console(row.keys + "\r", throw_end_of_input);
    // No row expects 99, so a reader that never stores its result fails here.
    std::int16_t choice = 99;
    take_menu_choice(console.in(), console.out(), choice);
    EXPECT_EQ(choice, row.choice);
    EXPECT_EQ(console.written(), row.written);
    EXPECT_EQ(kept_line(row.keys, AnswerKind::menu_choice), row.kept);
  }
}

struct TextCase {
  Text keys;  // typed before Enter
  Text value;
  Text written = "";
};

TEST(TakeTextAnswerTest, StoresTheContentOfTheKeptLine) {
  // Outside quotes commas are dropped; a line opened by a quote keeps only what lies inside it; a
  // quote anywhere else is an ordinary byte. In "\"a\tb" the quote counts toward the TAB, so 6
  // spaces follow "a".
  const std::vector<TextCase> cases = {
      {"hello, world", "hello world"},
      {"\"hello, world\"", "hello, world"},
      {"\"abc\"def", "abc"},
      {"ab\"c", "ab\"c"},
      {" \"x\"", " \"x\""},
      {"\"\"", ""},
      {"\"", ""},
      {"", ""},
      {"a\tb", "a       b"},
      {"\"a\tb", "a      b"},
      {"abcdefgh\tX", "abcdefgh        X"},
      {"abc\tX", "abc     X"},
      {"x\by", "y"},
      {"a\vb\x1f"
       "c",
       "abc"},
      {"a\f\x1c\x1d\x1e"
       "b",
       "ab"},
      {"a\ab", "ab", "\a"},
      {"2,3", "23"},
      {"a\0b\xC8"
       "c"s,
       "a\0b\xC8"
       "c"s},
      {"\x01\x0e\x1b\x7f", "\x01\x0e\x1b\x7f"},
      {"  x  ", "  x  "},
      // The Backspace takes the closing quote away, so the rest goes on inside the quotes.
      {"\"ab\"\bc,d", "abc,d"},
      {"\b\bab", "ab"},
  };
  for (const TextCase& row : cases) {
    SCOPED_TRACE("keys: " + shown(row.keys));
    MemoryConsole console(row.keys + "\r", throw_end_of_input);
    // A value that must be overwritten, so that the rows expecting "" prove the target was
    // cleared.
    Text value = "stale";
    take_text_answer(console.in(), console.out(), value);
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(console.written(), row.written);
  }
}

struct LineEndCase {
  Text typed;
  std::vector<Text> answers;
};

TEST(TakeTextAnswerTest, EachLineEndEndsOneAnswerAndCrLfIsOne) {
  // "a\n\rb" gives three answers because LF then CR are two line ends, while CR then LF is one.
  const std::vector<LineEndCase> cases = {
      {"a\r\nb\r\nZ", {"a", "b"}}, {"a\rb\rZ", {"a", "b"}}, {"a\nb\nZ", {"a", "b"}}, {"a\n\rb\rZ", {"a", "", "b"}},
      {"a\r\r\nZ", {"a", ""}},     {"a\r\n\nZ", {"a", ""}}, {"a\n\nZ", {"a", ""}},
  };
  for (const LineEndCase& row : cases) {
    SCOPED_TRACE("typed: " + shown(row.typed));
    MemoryConsole console(row.typed, throw_end_of_input);
    for (const Text& expected : row.answers) {
      Text value;
      take_text_answer(console.in(), console.out(), value);
      EXPECT_EQ(value, expected);
    }
    // 'Z' still coming next shows that no answer read past its own line end.
    EXPECT_EQ(console.in().next_byte(), 'Z');
    EXPECT_EQ(console.written(), "");
  }
}

TEST(TakeAnswerTest, NameThenMenuChoiceFromOneInput) {
  // The LF of the name's CRLF must not reach the menu choice as an empty answer.
  MemoryConsole console("Ann Lee\r\n1\r\n", throw_end_of_input);
  Text name;
  std::int16_t choice = 0;
  take_text_answer(console.in(), console.out(), name);
  take_menu_choice(console.in(), console.out(), choice);
  EXPECT_EQ(name, "Ann Lee");
  EXPECT_EQ(choice, 1);
}

TEST(TakeAnswerTest, TargetHoldsTheKeptLineWhenTheInputEndsMidLine) {
  // The comma is dropped, the quote mid-line is kept, and the Backspace removes c, leaving "ab\"d"
  // when the input ends.
  MemoryConsole text_console("ab,\"c\bd", throw_end_of_input);
  Text name;
  EXPECT_THROW(take_text_answer(text_console.in(), text_console.out(), name), EndOfInput);
  EXPECT_EQ(name, "ab\"d");

  // x is refused and the Backspace removes the 2, so the kept "-1" is stored as -1.
  MemoryConsole menu_console("-12x\b", throw_end_of_input);
  std::int16_t choice = 0;
  EXPECT_THROW(take_menu_choice(menu_console.in(), menu_console.out(), choice), EndOfInput);
  EXPECT_EQ(choice, -1);
}

TEST(TakeTextAnswerTest, LongLineWithItsLineEndSplitAcrossReads) {
  // The CR is the last byte of the first read, its LF the first of the next.
  Text typed;
  Text expected;
  // read_size - 1 bytes put the CR last in the first read; every tenth byte is a comma, left out
  // of the expected answer.
  for (std::size_t i = 0; i + 1 < console::Input::read_size; ++i) {
    const char byte = i % 10 == 9 ? ',' : static_cast<char>('a' + i % 26);
    typed += byte;
    if (byte != ',') expected += byte;
  }
  typed += "\r\nq\r";
  MemoryConsole console(typed, throw_end_of_input);
  Text first;
  Text second;
  take_text_answer(console.in(), console.out(), first);
  take_text_answer(console.in(), console.out(), second);
  EXPECT_EQ(first, expected);
  // "q" rather than an empty answer shows the LF at the start of the second read was joined to its
  // CR.
  EXPECT_EQ(second, "q");
}

TEST(TakeTextAnswerTest, RunsTakenAtOnceGiveWhatOneKeyAtATimeGives) {
  // The quote state, a Backspace and a TAB at the edge of a read.
  const std::vector<std::vector<Text>> cases = {
      {"\"ab", ",c\"", "d"}, {"x", "\"y", ",z"}, {"\"", "\"", "q"},       {"ab\"", "\b", "c"}, {"\"ab\"", "\bc,d"},
      {"abc", "\t", "x"},    {"a,", ",b", ","},  {"\a", "b\a", "\v\x1f"}, {"\b\b", "\"x"},
  };
  for (const std::vector<Text>& pieces : cases) {
    // An empty result means that taking the pieces as separate runs gave the same answer as taking
    // one key at a time.
    EXPECT_EQ(answer_reference::first_disagreement_taking_runs(pieces), "");
  }
  // And many lines cut into pieces at random.
  std::mt19937 random(4711);
  // Repetition weights quotes, commas, letters and spaces above the control bytes.
  const Text alphabet = "\"\",,,aaaaabbbbb     \b\t\a\v\x1f\x01\xC8"s + '\0';
  for (int round = 0; round < 3000; ++round) {
    std::vector<Text> pieces(1 + random() % 5);
    for (Text& piece : pieces) {
      for (std::size_t length = random() % 12; length > 0; --length) piece += alphabet[random() % alphabet.size()];
    }
    // ASSERT stops at the first disagreement instead of reporting thousands of rounds.
    ASSERT_EQ(answer_reference::first_disagreement_taking_runs(pieces), "");
  }
}

TEST(TakeTextAnswerTest, ALineLongerThanOneReadIsTakenWholeWithItsCommasDropped) {
  Text typed;
  Text expected;
  // Three reads and 17 bytes, so the line spans four reads; a comma every thousandth byte.
  for (std::size_t i = 0; i < 3 * console::Input::read_size + 17; ++i) {
    const char byte = i % 1000 == 999 ? ',' : static_cast<char>('a' + i % 26);
    typed += byte;
    if (byte != ',') expected += byte;
  }
  MemoryConsole console(typed + "\r\n\"q,\"r\r", throw_end_of_input);
  Text first;
  Text second;
  take_text_answer(console.in(), console.out(), first);
  take_text_answer(console.in(), console.out(), second);
  // EXPECT_TRUE with the size keeps a failure from printing the whole long text.
  EXPECT_TRUE(first == expected) << first.size();
  // The second answer opens with a quote, so its comma survives and the "r" after the closing
  // quote is dropped.
  EXPECT_EQ(second, "q,");
}

TEST(TypedLineTest, AgreesWithTheWholeLineCheckAfterEveryByte) {
  // Alphabets weighted by repetition; the narrow ones reach the digit limits of each base.
  const std::vector<Text> alphabets = {
      "\"\"\"\",,,&&&HhOoBb0123456789001--  ABCDEFabcdefxzXZ.+\b\b\b\t"s + '\0' + '\xC8',
      "0101010101\b",
      "01234567\b",
      "0123456789ABCDEFabcdef\b\"",
      "0123456789-\b\t ",
  };
  // Starts open a line on a base prefix, a minus or a quote, states that random tails alone would
  // seldom reach.
  const std::vector<Text> starts = {
      "", "", "&H", "&O", "&B", "&h", "&o", "&b", "-", "\"", "\"&B", "\"-", " \"",
  };
  std::mt19937 random(20231);
  for (AnswerKind kind : {AnswerKind::text, AnswerKind::menu_choice}) {
    SCOPED_TRACE(kind == AnswerKind::text ? "text" : "menu choice");
    for (int line_number = 0; line_number < 20000; ++line_number) {
      const Text& alphabet = alphabets[random() % alphabets.size()];
      Text keys = starts[random() % starts.size()];
      for (std::size_t length = random() % 41; length > 0; --length) {
        keys += alphabet[random() % alphabet.size()];
      }
      // Each random line is checked against the whole-line check after every one of its bytes.
      ASSERT_EQ(answer_reference::first_disagreement(keys, kind), "");
    }
  }
}

}  // namespace
}  // namespace console
