// Borrowing a terminal for single keys, on a pseudo-terminal of the test's own.

#include "console/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace {

class BorrowedTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&far_end, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(terminal, &lent), 0);
    ASSERT_NE(lent.c_lflag & ICANON, 0u);
  }
  void TearDown() override {
    close(far_end);
    close(terminal);
  }
  bool single_keys() const {
    termios mode{};
    return tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == 0;
  }
  bool as_lent() const {
    termios mode{};
    return tcgetattr(terminal, &mode) == 0 && mode.c_lflag == lent.c_lflag && mode.c_cc[VMIN] == lent.c_cc[VMIN];
  }

  int far_end = -1;
  int terminal = -1;
  termios lent{};
};

TEST_F(BorrowedTerminal, ASecondBorrowChangesNothingAndTheFirstGivesTheModeBack) {
  {
    const console::SingleKeyMode outer(terminal);
    EXPECT_TRUE(single_keys());
    {
      const console::SingleKeyMode inner(terminal);
      EXPECT_TRUE(single_keys());
    }
    EXPECT_TRUE(single_keys()) << "the second borrow's end leaves the first in place";
  }
  EXPECT_TRUE(as_lent()) << "the terminal is never left in single-key mode";
}

TEST_F(BorrowedTerminal, TheEndOfTheProcessGivesBackWhatIsStillBorrowed) {
  const console::SingleKeyMode borrow(terminal);
  console::restore_borrowed_terminal();
  EXPECT_TRUE(as_lent());
  console::restore_borrowed_terminal();  // nothing borrowed any more: nothing to do
  EXPECT_TRUE(as_lent());
}

// Keeps the compiler from seeing that the recursion below has no end.
volatile bool keep_going = true;

[[gnu::noinline]] int overflow_the_stack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return keep_going ? overflow_the_stack(depth + 1) + frame[0] : frame[0];
}

TEST_F(BorrowedTerminal, AStackOverflowGivesTheTerminalBackAndEndsBySegmentationFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reports a stack overflow itself";
#endif
  // The child that overflows shares this test's terminal, so its mode is seen here after.
  GTEST_FLAG_SET(death_test_style, "fast");
  const auto borrow_and_overflow = [this] {
    const rlimit no_core_file{0, 0};
    setrlimit(RLIMIT_CORE, &no_core_file);
    const console::SingleKeyMode borrow(terminal);
    overflow_the_stack(0);
  };
  EXPECT_EXIT(borrow_and_overflow(), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_TRUE(as_lent());
}

}  // namespace
