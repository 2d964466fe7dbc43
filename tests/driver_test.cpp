// The end-to-end driver's own traps, proven against the shell: each would let a test of the
// board pass or fail for the driver's sake.

#include "support/driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;
using driver::ExitStatus;
using driver::Options;
using driver::PtySession;

Options shell(const std::string& script) { return Options{.args = {"-c", script}}; }

// A key sent while the terminal is still in line mode waits in the line discipline instead of
// reaching a key wait.
TEST(Pty, TheWaitForSingleKeysEndsOnlyOnceTheProgramLeavesLineMode) {
  PtySession never("/bin/sh", shell("printf ready; exec sleep 100"));
  ASSERT_TRUE(never.read_until("ready"));
  EXPECT_FALSE(driver::wait_until_single_keys(never, 300ms));

  PtySession later("/bin/sh", shell("printf ready; sleep 0.3; stty -icanon -echo; exec sleep 100"));
  ASSERT_TRUE(later.read_until("ready"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(driver::wait_until_single_keys(later));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms) << "not before the mode changed";
}

// A prompt shown twice must be waited for twice.
TEST(Pty, ReadUntilMatchesEachPromptOnceAndGivesUpWhenTheProgramIsGone) {
  PtySession session("/bin/sh", shell("printf 'Name? Name? '; read x; printf bye"));
  EXPECT_TRUE(session.read_until("Name? "));
  EXPECT_TRUE(session.read_until("Name? "));
  EXPECT_FALSE(session.read_until("Name? ", 300ms));
  session.send("x\r");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(session.read_until("never", 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(driver::escape_bytes(session.transcript()), "Name? Name? x\\r\\nbye");
}

// A signal ignored by whoever started the tests survives exec, and the board would inherit it.
TEST(Pty, TheProgramGetsTheDefaultSignalsWhateverTheTestInherited) {
  std::signal(SIGINT, SIG_IGN);
  PtySession session("/bin/sh", shell("printf ready; exec sleep 100"));
  std::signal(SIGINT, SIG_DFL);
  ASSERT_TRUE(session.read_until("ready"));
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(5s), ExitStatus::killed_by(SIGINT));
}

TEST(Escape, ShowsControlAndHighBytes) {
  EXPECT_EQ(driver::escape_bytes(std::string("a\r\n\t\x1b[2J\0\xff\\", 11)), "a\\r\\n\\t\\x1b[2J\\x00\\xff\\\\");
  EXPECT_EQ(driver::describe_difference("same", "same"), "");
  EXPECT_EQ(driver::describe_difference("ab\r\n", "ab\n"),
            "first difference at byte 2 (expected 4 bytes, actual 3)\n"
            "  expected: ab\\r\\n\n"
            "  actual:   ab\\n");
}

}  // namespace
