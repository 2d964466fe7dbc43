/*
 * Tests the console forms of the error boxes and the text cleaning used for the desktop.
 * ask_on_console writes the title and text with each line feed turned into CR LF, adds a "y/n: "
 * prompt, then reads bytes until it meets y or n in either case, answering no when the input ends.
 * wait_on_console prints title and text the same way and takes exactly one byte, or none when the
 * input is empty. as_valid_utf8 stops at the first NUL and puts a replacement character for each
 * byte that breaks UTF-8. Each case runs against a MemoryConsole built from the typed bytes.
 */
#include "console/question_box.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/memory_console.h"

using namespace std::string_literals;

namespace console {
namespace {

// Handed to every MemoryConsole here as its second argument; it aborts the whole run, so reaching
// it can never pass unnoticed.
[[noreturn]] void end_never_wanted() { std::abort(); }

const Text title = "Unhandled Error #53 - board";
const Text text = "Line: 84 (in main module)\nFile not found\nContinue?";
// The question writes these same bytes whatever is typed: every line of title and text ends in CR
// LF, and the prompt gets one more CR LF after it.
const Text question_bytes =
    "Unhandled Error #53 - board\r\nLine: 84 (in main module)\r\nFile not found\r\nContinue?\r\ny/n: \r\n";

TEST(ConsoleQuestion, TakesYOrNInEitherCaseAndIgnoresEveryOtherByte) {
  const struct {
    const char* name;
    Text typed;
    BoxAnswer answer;
    Text left_over;
  } cases[] = {
      {"y", "y", BoxAnswer::yes, ""},
      {"Y", "Y", BoxAnswer::yes, ""},
      {"n", "n", BoxAnswer::no, ""},
      {"N", "N", BoxAnswer::no, ""},
      {"other keys first", "x\r\n \x1b[A0\x04yes", BoxAnswer::yes, "es"},
      {"a NUL and high bytes first", "\0\xff\xf9n\n"s, BoxAnswer::no, "\n"},
      {"the end of input", "", BoxAnswer::no, ""},
      {"the end of input after other keys", "abc\r\n", BoxAnswer::no, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryConsole console(c.typed, end_never_wanted);
    // For "x\r\n \x1b[A0\x04yes" the box skips nine bytes and stops on the y, so "es" is left
    // unread; when the input ends with no y or n, as in "abc\r\n", it answers no.
    EXPECT_EQ(ask_on_console(title, text, console.out(), console.in()), c.answer);
    EXPECT_EQ(console.written(), question_bytes);
    // The box takes no byte past its answer: the next reader of the input gets the rest.
    Text rest;
    while (const auto byte = console.in().try_next_byte()) rest.push_back(static_cast<char>(*byte));
    EXPECT_EQ(rest, c.left_over);
  }
}

TEST(ConsoleQuestion, TheLineFeedOfACrLfLineEndIsNoKey) {
  MemoryConsole console("name\r\ny", end_never_wanted);
  for (char expected : "name"s) ASSERT_EQ(console.in().try_next_byte(), static_cast<unsigned char>(expected));
  ASSERT_EQ(console.in().try_next_byte(), '\r');
  // The test reads "name" and the CR by hand, as a line reader would, and marks the LF that may
  // follow as part of that line end before the box starts reading.
  console.in().join_following_lf();
  EXPECT_EQ(ask_on_console(title, text, console.out(), console.in()), BoxAnswer::yes);
}

TEST(ConsoleQuestion, TextIsPrintedUpToItsFirstNul) {
  MemoryConsole console("y", end_never_wanted);
  // The s suffix keeps each NUL inside the string, so the check shows that title and text both
  // stop at their first NUL.
  ask_on_console("T\0hidden"s, "a\nb\0hidden"s, console.out(), console.in());
  EXPECT_EQ(console.written(), "T\r\na\r\nb\r\ny/n: \r\n");
}

TEST(ConsoleCriticalBox, ShowsTitleAndTextAndTakesOneByte) {
  // Run once with "kx", where the box consumes k and leaves x, and once with empty input, where it
  // still returns and nothing is left to read.
  for (const Text& typed : {"kx"s, ""s}) {
    SCOPED_TRACE(typed);
    MemoryConsole console(typed, end_never_wanted);
    wait_on_console("Critical Error #12", "Out of memory", console.out(), console.in());
    EXPECT_EQ(console.written(), "Critical Error #12\r\nOut of memory\r\n");
    const auto next = console.in().try_next_byte();
    if (typed.empty()) {
      EXPECT_FALSE(next.has_value());
    } else {
      EXPECT_EQ(next, 'x');
    }
  }
}

TEST(DesktopText, BytesThatBreakUtf8BecomeReplacementCharacters) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    Text bytes;
    Text shown;
  } cases[] = {
      {"ASCII with line feeds", "Line: 84 (in main module)\nFile not found",
       "Line: 84 (in main module)\nFile not found"},
      {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a Latin-1 byte", "caf\xE9!", "caf" + replacement + "!"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a" + replacement + "b"},
      {"an overlong form", "\xC0\xAF", replacement + replacement},
      {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
      {"a sequence cut short",
       "\xE2\x82"
       "x",
       replacement + "x"},
      {"a sequence cut by the end", "ab\xF0\x9F\x98", "ab" + replacement},
      {"a NUL ends the text", "ab\0cd"s, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad byte counts on its own: an overlong pair gives two replacements, a surrogate three,
    // a four-byte form above the top code point four. A lead byte whose sequence is cut short by x
    // or by the end of the text gives one for the bytes it had.
    EXPECT_EQ(as_valid_utf8(c.bytes), c.shown);
  }
}

}  // namespace
}  // namespace console
