// The real program under bad streams, signals and hang-ups.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "support/driver.h"
#include "support/screens.h"
#include "support/temp_folder.h"

namespace {

using driver::ExitStatus;
using driver::PtySession;
using namespace std::chrono_literals;

const std::string board = BOARD_PROGRAM;
const std::string doors_visit_input = "Ann\n3\n1\n2\n4\nk";

TEST(BrokenStreams, AClosedStandardOutputDoesNotStopTheVisit) {
  driver::Options options;
  options.stdout_stream = driver::Stream::closed;
  const driver::RunResult run = driver::run_piped(board, doors_visit_input, options);
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
  EXPECT_EQ(run.err, "");
}

TEST(BrokenStreams, AReaderThatLeavesThePipeEarlyNeitherKillsNorStopsTheBoard) {
  // head leaves after 100 bytes; the board must go on to the end of the visit and exit 0.
  const driver::RunResult run = driver::run_piped(
      "/bin/bash", "",
      {.args = {"-c", "printf 'Ann\\n3\\n1\\n2\\n4\\nk' | \"$0\" | head -c 100 >/dev/null; echo \"${PIPESTATUS[1]}\"",
                board}});
  EXPECT_EQ(run.out, "0\n");
  EXPECT_EQ(run.err, "");
}

TEST(BrokenStreams, AClosedStandardInputEndsTheRunAtTheFirstPrompt) {
  driver::Options options;
  options.stdin_stream = driver::Stream::closed;
  const driver::RunResult run = driver::run_piped(board, "", options);
  EXPECT_EQ(run.out, screens::banner + screens::sign_in);
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
}

TEST(BrokenStreams, TheEndOfTheInputAtEveryPromptEndsTheRunAndKeepsWhatWasWritten) {
  TempFolder folder;
  const std::string kept = folder / "kept.txt";
  const std::string written = "Ann\n1\n" + kept + "\nHi\nBody\n";
  const std::string before = screens::start("Ann") + screens::main_menu + screens::writer_prompts + screens::main_menu;
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"writer file name", written + "1\n", before + "Message Filename: (SAME AS SUBJECT BUT FILENAME COMPLIANT) "},
      {"writer subject", written + "1\nx\n", before + screens::writer_prompts.substr(0, 68)},
      {"writer body", written + "1\n" + (folder / "other.txt") + "\nS\n", before + screens::writer_prompts},
      {"reader file name", written + "2\n", before + "Message Filename: "},
      {"error question box", written + "2\n" + (folder / "none.txt") + "\n",
       before + "Message Filename: " + screens::error_box(53, 84, "File not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const driver::RunResult run = driver::run_piped(
        board, c.input, {.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
    EXPECT_EQ(run.out, c.output) << driver::describe_difference(c.output, run.out);
    EXPECT_EQ(run.status, ExitStatus::exited_with(0));
    EXPECT_EQ(read_file(kept), "\"Ann\",\"Hi\",\"Body\"\r\n");
  }
}

class TerminalFault : public ::testing::Test {
 protected:
  void answer(PtySession& session, const std::string& prompt, const std::string& typed) {
    ASSERT_TRUE(session.read_until(prompt)) << driver::escape_bytes(session.transcript());
    session.send(typed + "\r");
  }
  void reach_key_wait(PtySession& session) {
    answer(session, "Enter a username: ", "Ann");
    answer(session, "> ", "4");
    ASSERT_TRUE(session.read_until("Press any key to continue"));
  }
};

TEST_F(TerminalFault, CtrlCDuringTheKeyWaitEndsAtOnceAndGivesTheTerminalBack) {
  if (!driver::signals_reach_blocked_reads) GTEST_SKIP() << "this build holds signals back during a read";
  PtySession session(board);
  reach_key_wait(session);
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(2s), ExitStatus::killed_by(SIGINT));
  ASSERT_TRUE(session.termios_of_slave().has_value());
  EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
}

TEST_F(TerminalFault, CtrlCInTheConsoleQuestionBoxEndsAtOnceAndGivesTheTerminalBack) {
  if (!driver::signals_reach_blocked_reads) GTEST_SKIP() << "this build holds signals back during a read";
  TempFolder folder;
  PtySession session(board, {.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}});
  answer(session, "Enter a username: ", "Ann");
  answer(session, "> ", "2");
  answer(session, "Message Filename: ", folder / "none.txt");
  ASSERT_TRUE(session.read_until("y/n: "));
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  session.send("\x03");
  EXPECT_EQ(session.wait_exit(2s), ExitStatus::killed_by(SIGINT));
  EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
}

TEST_F(TerminalFault, AHangUpEndsTheBoardAtAPromptAndAtTheKeyWait) {
  PtySession at_prompt(board);
  ASSERT_TRUE(at_prompt.read_until("Enter a username: "));
  at_prompt.hang_up();
  EXPECT_EQ(at_prompt.wait_exit(2s), ExitStatus::killed_by(SIGHUP));

  PtySession at_key_wait(board);
  reach_key_wait(at_key_wait);
  ASSERT_TRUE(driver::wait_until_single_keys(at_key_wait));
  at_key_wait.hang_up();
  EXPECT_EQ(at_key_wait.wait_exit(2s), ExitStatus::killed_by(SIGHUP));
}

TEST_F(TerminalFault, AHangUpWithTheSignalIgnoredEndsTheRunInsteadOfSpinning) {
  // As under nohup: the terminal is gone for good, which is the end of the input.
  PtySession session("/bin/sh", {.args = {"-c", "trap '' HUP; exec \"$0\"", board}});
  ASSERT_TRUE(session.read_until("Enter a username: "));
  session.hang_up();
  EXPECT_EQ(session.wait_exit(2s), ExitStatus::exited_with(0));
}

}  // namespace
