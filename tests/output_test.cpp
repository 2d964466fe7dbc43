/*
 * Checks the bytes that console::Output writes, read back through MemoryConsole's written(). Each
 * LF goes out with a CR put before it, each text stops at its first NUL, and a byte-by-byte
 * reference function checks long random texts against the same rule. The window title and screen
 * clearing reach only a terminal, and a line end flushes the stream.
 */
#include "console/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/driver.h"
#include "support/memory_console.h"

namespace {

using namespace std::string_literals;

TEST(ConsoleOutput, EveryLineFeedGoesOutAsCrLf) {
  struct Case {
    const char* name;
    void (*print)(console::Output&);
    std::string expected;
  };
  // print_prompt adds no line end, and print_items writes its items with nothing between them
  // before the line end. A CR already before a LF does not stop the added CR, so "a\r\nb" goes out
  // as "a\r\r\nb\r\n".
  const Case cases[] = {
      {"line", [](console::Output& o) { o.print_line("Welcome to..."); }, "Welcome to...\r\n"},
      {"empty line", [](console::Output& o) { o.print_empty_line(); }, "\r\n"},
      {"prompt", [](console::Output& o) { o.print_prompt("Enter a username: "); }, "Enter a username: "},
      {"items",
       [](console::Output& o) {
         o.print_items({"Welcome, Ann", "!"});
       },
       "Welcome, Ann!\r\n"},
      {"LF inside", [](console::Output& o) { o.print_line("a\nb"); }, "a\r\nb\r\n"},
      {"CR LF inside", [](console::Output& o) { o.print_line("a\r\nb"); }, "a\r\r\nb\r\n"},
      {"LF CR inside", [](console::Output& o) { o.print_line("a\n\rb"); }, "a\r\n\rb\r\n"},
      {"closing text", [](console::Output& o) { o.print_prompt("\nPress any key to continue"); },
       "\r\nPress any key to continue"},
      {"control bytes", [](console::Output& o) { o.print_line("\a\b\t\x1b\xff"); }, "\a\b\t\x1b\xff\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryConsole captured;
    c.print(captured.out());
    EXPECT_EQ(captured.written(), c.expected);
  }
}

TEST(ConsoleOutput, PrintingStopsAtTheFirstNulOfEachText) {
  MemoryConsole line;
  // The s suffix keeps the NUL and the bytes after it in the std::string; a plain literal would
  // lose them when it is converted, and the cut would go untested.
  line.out().print_line("From: ab\0c"s);
  EXPECT_EQ(line.written(), "From: ab\r\n");

  MemoryConsole items;
  // The cut applies to each item alone: the first item stops at "An", yet "!" is still written.
  items.out().print_items({"Welcome, An\0n"s, "!"});
  EXPECT_EQ(items.written(), "Welcome, An!\r\n");

  MemoryConsole prompt;
  prompt.out().print_prompt("\0x"s);
  EXPECT_EQ(prompt.written(), "");
}

// The rule byte by byte, as the fast search must give it.
std::string as_sent(const std::string& text) {
  std::string sent;
  for (char byte : text) {
    // Reference rule: stop at the first NUL and put a CR before every LF, whatever byte comes
    // before it.
    if (byte == '\0') break;
    if (byte == '\n') sent += '\r';
    sent += byte;
  }
  return sent;
}

TEST(ConsoleOutput, LongTextsGoOutByteForByteAsTheRuleSays) {
  // Line feeds and NULs at every place of the 64-byte blocks the search takes, and lengths
  // around their edges and around the staging area's.
  std::mt19937 random(2026);
  // The LF is listed twice, so it is drawn twice as often as the other bytes.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\n', '\0', '\x1a', '\xff'};
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{63},
                             std::size_t{64}, std::size_t{127}, std::size_t{128}, std::size_t{129}, std::size_t{200},
                             std::size_t{65535}, std::size_t{65536}, std::size_t{70001}, std::size_t{300000}}) {
    for (int round = 0; round < 20; ++round) {
      std::string text(length, 'x');
      // Mostly plain bytes, sometimes dense with line feeds, rarely with a NUL.
      const unsigned density = 1 + random() % 64;
      for (char& byte : text) {
        if (random() % density == 0) byte = alphabet[random() % sizeof alphabet];
      }
      // In rounds 0, 4, 8, 12 and 16 the NULs become LFs, so the whole text is checked and not
      // just the part before an early NUL.
      if (round % 4 == 0) std::replace(text.begin(), text.end(), '\0', '\n');
      SCOPED_TRACE(std::to_string(length) + " bytes, round " + std::to_string(round));
      MemoryConsole captured;
      captured.out().print_prompt(text);
      const std::string expected = as_sent(text);
      // EXPECT_TRUE and not EXPECT_EQ, so that a failure prints only the difference report and not
      // two texts of up to 300000 bytes.
      EXPECT_TRUE(captured.written() == expected) << driver::describe_difference(expected, captured.written());
    }
  }
}

TEST(ConsoleOutput, TitleAndClearingReachOnlyATerminal) {
  MemoryConsole file(MemoryConsole::OutputKind::file);
  file.out().set_console_title("Kez's BBS");
  file.out().clear_screen();
  EXPECT_EQ(file.written(), "");

  MemoryConsole terminal(MemoryConsole::OutputKind::terminal);
  terminal.out().set_console_title("Kez's\0 BBS"s);
  terminal.out().clear_screen();
  // OSC 0 sets the title and ends at BEL, and the NUL cuts " BBS". ESC[H moves the cursor home,
  // ESC[2J clears the screen and ESC[3J clears the scrollback.
  EXPECT_EQ(terminal.written(), "\x1b]0;Kez's\a\x1b[H\x1b[2J\x1b[3J");
}

TEST(ConsoleOutput, ALineIsFlushedAtItsEnd) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  console::Output out(stream, false);
  out.print_prompt("> ");
  // A prompt alone is not flushed, so the memstream still reports no bytes.
  EXPECT_EQ(size, 0u);
  out.print_line("x");
  // open_memstream publishes its size only at a flush, so the size shows the line end's flush.
  EXPECT_EQ(std::string(data, size), "> x\r\n");
  // fclose flushes and updates data and size; only after it does the caller free the buffer.
  std::fclose(stream);
  std::free(data);
}

}  // namespace
