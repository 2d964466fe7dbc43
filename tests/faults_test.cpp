// The real program under bad streams, signals and hang-ups.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

TEST(BrokenStreams, AFullNonBlockingOutputPipeIsWaitedOnAndLosesNoByte) {
  // Far more than a pipe holds, written while nobody reads.
  std::string input = "Ann\n";
  std::string expected = screens::start("Ann");
  for (int trip = 0; trip < 400; ++trip) {
    input += "3\n2\n";
    expected += screens::main_menu + screens::doors_menu;
  }
  input += "4\nk";
  expected += screens::main_menu + screens::farewell;
  const driver::RunResult run =
      driver::run_piped(board, input, {.stdout_nonblocking = true, .stdout_unread_for = 3000ms});
  EXPECT_EQ(run.out.size(), expected.size());
  EXPECT_TRUE(run.out == expected) << driver::describe_difference(expected, run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
}

TEST(EndOfInput, AtEveryPromptAndBoxEndsTheRunAtOnceAndKeepsWhatWasWritten) {
  // No farewell and exit status 0, as after No; a message written before stays.
  const std::string writer_prompt = "Message Filename: (SAME AS SUBJECT BUT FILENAME COMPLIANT) ";
  const struct {
    const char* name;
    std::string after_a_message;  // typed after a message was written; none: typed alone
    std::optional<std::string> alone;
    std::string output_after;  // after the main menu that follows the message
    driver::Stream stdin_stream = driver::Stream::normal;
  } cases[] = {
      {"sign-in", "", "", screens::banner + screens::sign_in},
      {"sign-in, standard input closed", "", "", screens::banner + screens::sign_in, driver::Stream::closed},
      {"half a user name", "", "An", screens::banner + screens::sign_in},
      {"main menu", "", "Ann\n", screens::start("Ann") + screens::main_menu},
      {"doors menu", "", "Ann\n3\n", screens::start("Ann") + screens::main_menu + screens::doors_menu},
      {"writer file name", "1\n", std::nullopt, writer_prompt},
      {"writer subject", "1\nx\n", std::nullopt, screens::writer_prompts.substr(0, 68)},
      {"writer body", "1\nother.txt\nS\n", std::nullopt, screens::writer_prompts},
      {"reader file name", "2\n", std::nullopt, "Message Filename: "},
      {"error question box", "2\nnone.txt\n", std::nullopt,
       "Message Filename: " + screens::error_box(53, 84, "File not found")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string kept = folder / "kept.txt";
    std::string input = c.alone.value_or("Ann\n1\n" + kept + "\nHi\nBody\n" + c.after_a_message);
    std::string expected = c.output_after;
    if (!c.alone) {
      expected = screens::start("Ann") + screens::main_menu + screens::writer_prompts + screens::main_menu + expected;
    }
    // Relative names land in the test's folder, beside nothing else.
    for (const std::string relative : {"other.txt", "none.txt"}) {
      const std::size_t at = input.find(relative);
      if (at != std::string::npos) input.replace(at, relative.size(), folder / relative);
    }
    const driver::RunResult run =
        driver::run_piped(board, input,
                          {.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                           .stdin_stream = c.stdin_stream});
    EXPECT_EQ(run.out, expected) << driver::describe_difference(expected, run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ExitStatus::exited_with(0));
    EXPECT_EQ(read_file(kept), c.alone ? "" : "\"Ann\",\"Hi\",\"Body\"\r\n");
  }
}

class TerminalFault : public ::testing::Test {
 protected:
  static void answer(PtySession& session, const std::string& prompt, const std::string& typed) {
    ASSERT_TRUE(session.read_until(prompt)) << driver::escape_bytes(session.transcript());
    session.send(typed + "\r");
  }
  static void reach_key_wait(PtySession& session) {
    answer(session, "Enter a username: ", "Ann");
    answer(session, "> ", "4");
    ASSERT_TRUE(session.read_until("Press any key to continue"));
  }

  // The two places where the board takes single keys: how a visit reaches each, the key that
  // ends it and what the board shows after that key.
  struct SingleKeyWait {
    const char* name;
    std::vector<std::string> answers;  // prompt, then what is typed there
    std::string shown;
    std::string key;
    std::string after;
  };
  std::vector<SingleKeyWait> single_key_waits() const {
    return {{"the key wait", {"Enter a username: ", "Ann", "> ", "4"}, "Press any key to continue", "k", ""},
            {"the console question box",
             {"Enter a username: ", "Ann", "> ", "2", "Message Filename: ", folder / "none.txt"},
             "y/n: ",
             "y",
             "Unhandled Error #52"}};
  }
  static void reach(PtySession& session, const SingleKeyWait& wait) {
    for (std::size_t i = 0; i + 1 < wait.answers.size(); i += 2) answer(session, wait.answers[i], wait.answers[i + 1]);
    ASSERT_TRUE(session.read_until(wait.shown));
    ASSERT_TRUE(driver::wait_until_single_keys(session));
  }

  TempFolder folder;
  // The question box stays on the console, whatever display the test has.
  const std::map<std::string, std::optional<std::string>> no_display = {{"DISPLAY", std::nullopt},
                                                                        {"WAYLAND_DISPLAY", std::nullopt}};
};

TEST_F(TerminalFault, CtrlCWhileTheBoardTakesSingleKeysEndsAtOnceAndGivesTheTerminalBack) {
  if (!driver::signals_reach_blocked_reads) GTEST_SKIP() << "this build holds signals back during a read";
  for (const SingleKeyWait& wait : single_key_waits()) {
    SCOPED_TRACE(wait.name);
    PtySession session(board, {.environment = no_display});
    reach(session, wait);
    session.send("\x03");
    EXPECT_EQ(session.wait_exit(2s), ExitStatus::killed_by(SIGINT));
    ASSERT_TRUE(session.termios_of_slave().has_value());
    EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
  }
}

std::string signal_name(int number) {
  if (number == SIGRTMIN) return "RTMIN";
  if (number == SIGRTMAX) return "RTMAX";
  if (number > SIGRTMIN && number < SIGRTMAX) return "RTMIN+" + std::to_string(number - SIGRTMIN);
  return sigabbrev_np(number);
}

TEST_F(TerminalFault, EverySignalThatEndsTheBoardGivesTheTerminalBackFirstAndEndsItBySameSignal) {
  if (!driver::signals_reach_blocked_reads) GTEST_SKIP() << "this build holds signals back during a read";
  std::vector<int> signals = {SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM,    SIGPROF,   SIGXCPU, SIGPWR,
                              SIGSYS,  SIGTRAP, SIGABRT,  SIGIO,        SIGSTKFLT, SIGILL,  SIGTERM,
                              SIGQUIT, SIGHUP,  SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own handler reports these, and the board leaves another's handler in place.
  signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE});
#endif
  // Every signal at both waits, all started at once so that their pauses pass together; no core
  // file is left behind.
  const std::vector<SingleKeyWait> waits = single_key_waits();
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (std::size_t i = 0; i < signals.size() * waits.size(); ++i) {
    sessions.push_back(std::make_unique<PtySession>(
        "/bin/sh", driver::Options{.args = {"-c", "ulimit -c 0; exec \"$0\"", board}, .environment = no_display}));
  }
  // Each answer to all of them in turn, so that the pause after the sign-in passes together too.
  std::size_t most_answers = 0;
  for (const SingleKeyWait& wait : waits) most_answers = std::max(most_answers, wait.answers.size());
  for (std::size_t answer_at = 0; answer_at < most_answers; answer_at += 2) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      const SingleKeyWait& wait = waits[i % waits.size()];
      if (answer_at + 1 < wait.answers.size())
        answer(*sessions[i], wait.answers[answer_at], wait.answers[answer_at + 1]);
    }
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const int number = signals[i / waits.size()];
    const SingleKeyWait& wait = waits[i % waits.size()];
    SCOPED_TRACE(signal_name(number) + " at " + wait.name);
    PtySession& session = *sessions[i];
    ASSERT_TRUE(session.read_until(wait.shown));
    ASSERT_TRUE(driver::wait_until_single_keys(session));
    session.send_signal(number);
    EXPECT_EQ(session.wait_exit(2s), ExitStatus::killed_by(number));
    ASSERT_TRUE(session.termios_of_slave().has_value());
    EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
  }
}

TEST_F(TerminalFault, SignalsThatTheBoardOrItsCallerIgnoresLeaveTheKeyWaitGoing) {
  // A write past a reader or past the size limit is an Error code; nohup's kind of ignoring stays.
  const struct {
    int number;
    const char* before;  // what the shell does before it starts the board
  } cases[] = {{SIGPIPE, ""}, {SIGXFSZ, ""}, {SIGUSR1, "trap '' USR1; "}, {SIGTERM, "trap '' TERM; "}};
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (const auto& c : cases) {
    sessions.push_back(std::make_unique<PtySession>(
        "/bin/sh", driver::Options{.args = {"-c", std::string(c.before) + "exec \"$0\"", board}}));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(signal_name(cases[i].number));
    PtySession& session = *sessions[i];
    reach_key_wait(session);
    ASSERT_TRUE(driver::wait_until_single_keys(session));
    session.send_signal(cases[i].number);
    session.send("k");
    EXPECT_EQ(session.wait_exit(2s), ExitStatus::exited_with(0));
    EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
  }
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

TEST_F(TerminalFault, AHangUpWithTheSignalIgnoredEndsTheRunWhereverItComes) {
  // As under nohup: the terminal is gone for good, which is the end of the input. A board that
  // is not reading when it comes later reads nothing, for ever, from the hung-up terminal.
  const struct {
    const char* name;
    std::string shown;  // the hang-up comes once this has arrived
    std::string typed;
  } cases[] = {
      {"in a read at the sign-in", "Enter a username: ", ""},
      {"during the pause after the banner", " ######  ######   #####     ###\r\r\n\r\r\n", ""},
      {"after Ctrl+D at the sign-in", "Enter a username: ", "\x04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session("/bin/sh", {.args = {"-c", "trap '' HUP; exec \"$0\"", board}});
    ASSERT_TRUE(session.read_until(c.shown));
    if (!c.typed.empty()) {
      const std::optional<pid_t> reader = driver::wait_for_a_thread_reading(session, 0);
      ASSERT_TRUE(reader.has_value());
      session.send(c.typed);
      ASSERT_TRUE(driver::wait_until_thread_polls(session, *reader)) << "the board has read it and waits again";
    }
    session.hang_up();
    EXPECT_EQ(session.wait_exit(3s), ExitStatus::exited_with(0));
  }
}

TEST_F(TerminalFault, CtrlZGivesTheTerminalBackForTheStopAndFgTakesSingleKeysAgain) {
  if (!driver::signals_reach_blocked_reads) GTEST_SKIP() << "this build holds signals back during a read";
  for (const SingleKeyWait& wait : single_key_waits()) {
    SCOPED_TRACE(wait.name);
    // A shell with job control, so that the board is a job that can stop and be continued.
    // It reads a line on the terminal before it continues the board.
    PtySession session("/bin/bash", {.args = {"-c", "set -m; \"$0\"; echo stopped; read -r line; fg", board},
                                     .environment = no_display});
    reach(session, wait);
    session.send("\x1a");
    ASSERT_TRUE(session.read_until("stopped\r\n")) << driver::escape_bytes(session.transcript());
    ASSERT_TRUE(session.termios_of_slave().has_value());
    EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()))
        << "the shell gets the terminal as it lent it";
    session.send("fg\r");
    ASSERT_TRUE(session.read_until("fg\r\n")) << "the shell's line is echoed";
    ASSERT_TRUE(driver::wait_until_single_keys(session)) << "after fg the board takes single keys again";
    session.send(wait.key);
    if (!wait.after.empty()) {
      EXPECT_TRUE(session.read_until(wait.after)) << driver::escape_bytes(session.transcript());
      session.send("n");
    }
    EXPECT_EQ(session.wait_exit(5s), ExitStatus::exited_with(0));
  }
}

TEST_F(TerminalFault, CtrlZWhereNoShellCouldContinueTheBoardLeavesTheKeyWaitAsItWas) {
  if (!driver::signals_reach_blocked_reads) GTEST_SKIP() << "this build holds signals back during a read";
  // The board leads a session of its own here, so the system does not stop it.
  PtySession session(board);
  reach_key_wait(session);
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  session.send("\x1a");
  EXPECT_FALSE(session.wait_exit(300ms).has_value());
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  session.send("k");
  EXPECT_EQ(session.wait_exit(2s), ExitStatus::exited_with(0));
  EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
}

TEST_F(TerminalFault, TheRestOfAKeyThatArrivesLateIsTakenWithIt) {
  // An arrow key over a slow link: ESC, then the rest once the board has read the ESC.
  PtySession session(board);
  reach_key_wait(session);
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  const std::optional<pid_t> reader = driver::wait_for_a_thread_reading(session, 0);
  ASSERT_TRUE(reader.has_value());
  session.send("\x1b");
  ASSERT_TRUE(driver::wait_until_thread_polls(session, *reader)) << "the board has read the ESC";
  session.send("[A");
  EXPECT_EQ(session.wait_exit(2s), ExitStatus::exited_with(0));
  EXPECT_EQ(driver::escape_bytes(session.unread_input()), "") << "nothing of the key is left for the shell";
  EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
}

TEST_F(TerminalFault, AKeyHeldDownEndsTheWaitSoonAfterItsFirstByte) {
  // Auto-repeat sends a byte every 10 to 30 ms for as long as the key is down.
  PtySession session(board);
  reach_key_wait(session);
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  const auto first = std::chrono::steady_clock::now();
  std::optional<ExitStatus> status;
  while (!status && std::chrono::steady_clock::now() - first < 3s) {
    session.send("k");
    status = session.wait_exit(15ms);
  }
  const auto took = std::chrono::steady_clock::now() - first;
  EXPECT_EQ(status, ExitStatus::exited_with(0));
  EXPECT_LT(took, 1s) << "the wait ends one window after the key, however many bytes follow";
  EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
}

}  // namespace
