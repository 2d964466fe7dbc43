// The end-to-end driver's own traps, proven against the shell: each would let a test of the
// board pass or fail for the driver's sake.

#include "support/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using driver::ExitStatus;
using driver::Options;
using driver::PtySession;

Options shell(const std::string& script) { return Options{.args = {"-c", script}}; }

// A board that wrote more than a pipe holds while its input was still being fed would deadlock
// a driver that did one after the other.
TEST(RunPiped, CatGivesBackEveryByteOfAnInputLargerThanThePipes) {
  std::string input;
  for (int i = 0; i < 1 << 20; ++i) input += static_cast<char>(i * 7 % 256);  // NULs, CR, LF, 0xff
  const driver::RunResult result = driver::run_piped("/bin/cat", input);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, ExitStatus::exited_with(0));
  EXPECT_TRUE(result.out == input) << driver::describe_difference(input, result.out);
}

// A hung program must not outlive its test, nor anything it started.
TEST(RunPiped, TheTimeOutKillsTheWholeProcessGroup) {
  Options options = shell("sleep 100 & printf %s $!; wait");
  options.timeout = 300ms;
  const driver::RunResult result = driver::run_piped("/bin/sh", "", options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status, ExitStatus::killed_by(SIGKILL));
  ASSERT_FALSE(result.out.empty());
  // Gone from /proc, or a zombie that its new parent has not reaped yet.
  bool gone = false;
  for (int tries = 0; tries < 200 && !gone; ++tries) {
    std::string line;
    std::getline(std::ifstream("/proc/" + result.out + "/stat"), line);
    gone = line.empty() || line[line.rfind(')') + 2] == 'Z' || line[line.rfind(')') + 2] == 'X';
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "sleep " << result.out << " survived";
}

// The tests of few descriptors count on the board seeing its three streams and nothing of the
// test's own.
TEST(Driver, TheProgramSeesNoDescriptorsButItsThreeStreams) {
  const int stray = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 0);
  const driver::RunResult piped = driver::run_piped("/bin/sh", "", shell("ls -1 /proc/$$/fd; :"));
  EXPECT_EQ(piped.out, "0\n1\n2\n");
  PtySession pty("/bin/sh", shell("ls -1 /proc/$$/fd; :"));
  EXPECT_EQ(pty.wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(driver::escape_bytes(pty.take_new()), "0\\r\\n1\\r\\n2\\r\\n");
  close(stray);
}

// A program that writes more than the terminal holds ends only once its output has been taken.
TEST(Pty, WaitExitKeepsTakingOutputSoALongRunEndsWhole) {
  PtySession session("/bin/sh", shell("head -c 300000 /dev/zero | tr '\\0' a; printf end"));
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  const std::string expected = std::string(300000, 'a') + "end";
  EXPECT_TRUE(session.transcript() == expected) << driver::describe_difference(expected, session.transcript());
}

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
