#include "console/output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A console output over a memory stream, read back as the bytes it received.
class Captured {
 public:
  explicit Captured(bool is_terminal) : stream_(open_memstream(&data_, &size_)), out_(stream_, is_terminal) {}
  ~Captured() {
    std::fclose(stream_);
    std::free(data_);
  }
  console::Output& out() { return out_; }
  std::string bytes() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
  console::Output out_;
};

using namespace std::string_literals;

TEST(ConsoleOutput, EveryLineFeedGoesOutAsCrLf) {
  struct Case {
    const char* name;
    void (*print)(console::Output&);
    std::string expected;
  };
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
    Captured captured(false);
    c.print(captured.out());
    EXPECT_EQ(captured.bytes(), c.expected);
  }
}

TEST(ConsoleOutput, PrintingStopsAtTheFirstNulOfEachText) {
  Captured line(false);
  line.out().print_line("From: ab\0c"s);
  EXPECT_EQ(line.bytes(), "From: ab\r\n");

  Captured items(false);
  items.out().print_items({"Welcome, An\0n"s, "!"});
  EXPECT_EQ(items.bytes(), "Welcome, An!\r\n");

  Captured prompt(false);
  prompt.out().print_prompt("\0x"s);
  EXPECT_EQ(prompt.bytes(), "");
}

TEST(ConsoleOutput, TitleAndClearingReachOnlyATerminal) {
  Captured file(false);
  file.out().set_console_title("Kez's BBS");
  file.out().clear_screen();
  EXPECT_EQ(file.bytes(), "");

  Captured terminal(true);
  terminal.out().set_console_title("Kez's\0 BBS"s);
  terminal.out().clear_screen();
  EXPECT_EQ(terminal.bytes(), "\x1b]0;Kez's\a\x1b[H\x1b[2J\x1b[3J");
}

TEST(ConsoleOutput, ALineIsFlushedAtItsEnd) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&data, &size);
  console::Output out(stream, false);
  out.print_prompt("> ");
  EXPECT_EQ(size, 0u);
  out.print_line("x");
  // open_memstream publishes its size only at a flush, so the size shows the line end's flush.
  EXPECT_EQ(std::string(data, size), "> x\r\n");
  std::fclose(stream);
  std::free(data);
}

}  // namespace
