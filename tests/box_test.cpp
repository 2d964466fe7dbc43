// The error question box and the critical-error box of a real process, in both forms: on the
// console (pipes and a pseudo-terminal) and as a desktop window on a virtual X display.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/driver.h"
#include "support/screens.h"
#include "support/temp_folder.h"

// Handed to posix_spawn so that Xvfb gets the test's own environment.
extern char** environ;

namespace {

using driver::describe_difference;
using driver::ExitStatus;
using driver::PtySession;
using driver::run_piped;
using namespace std::chrono_literals;

// Paths of the built programs, given by the build as macros.
const std::string box_entry = BOX_ENTRY_PROGRAM;

const std::string board = BOARD_PROGRAM;

// The console form wherever the test itself runs.
driver::Options console_only(std::vector<std::string> args) {
  driver::Options options;
  options.args = std::move(args);
  // Both display variables are given as nullopt so that the program finds no display and shows the
  // console form.
  options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  return options;
}

// "Line: 84" is the step number passed on the command line; the answer itself is not echoed after
// "y/n: ".
const std::string question_53 =
    "Unhandled Error #53 - box_entry\r\n"
    "Line: 84 (in main module)\r\nFile not found\r\nContinue?\r\n"
    "y/n: \r\n";

TEST(ConsoleBox, YesGoesOnWithTheNextStep) {
  // In the third input every byte before the y is passed over, letters, CR LF, an arrow key's
  // bytes and Ctrl-D alike, and the n after it is never taken.
  for (const std::string typed : {"y", "Y", "x7 \r\nq\x1b[A\x04yn"}) {
    SCOPED_TRACE(driver::escape_bytes(typed));
    const driver::RunResult run = run_piped(box_entry, typed, console_only({"report", "53", "84"}));
    const std::string expected = question_53 + "next step\r\n";
    EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ExitStatus::exited_with(0));
  }
}

TEST(ConsoleBox, NoOrTheEndOfInputEndsTheRunAtOnceWithStatus0) {
  // "" is the end of input at once, which counts as no; in "\rny" the n comes first and decides.
  for (const std::string typed : {"n", "N", "", "abc\r\n", "\rny"}) {
    SCOPED_TRACE(driver::escape_bytes(typed));
    const driver::RunResult run = run_piped(box_entry, typed, console_only({"report", "53", "84"}));
    EXPECT_EQ(run.out, question_53) << describe_difference(question_53, run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ExitStatus::exited_with(0));
  }
}

TEST(ConsoleBox, ADisplayWithoutZenityStaysOnTheConsole) {
  driver::Options options = console_only({"report", "3", "46"});
  // A display is set, but a PATH with nothing on it finds no zenity, so the box stays on the
  // console.
  options.environment["DISPLAY"] = ":97";
  options.environment["PATH"] = "/nonexistent";
  const driver::RunResult run = run_piped(box_entry, "y", options);
  const std::string expected =
      "Unhandled Error #3 - box_entry\r\n"
      "Line: 46 (in main module)\r\nRETURN without GOSUB\r\nContinue?\r\n"
      "y/n: \r\n"
      "next step\r\n";
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
}

TEST(ConsoleCriticalBox, ShowsItsTextTakesOneKeyAndEndsWithStatus0) {
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"critical", "256"}, "Critical Error\r\nOut of stack space\r\n"},
      {{"critical", "512"}, "Critical Error #12\r\nOut of memory\r\n"},
      {{"out-of-memory"}, "Critical Error #12\r\nOut of memory\r\n"},
      {{"report", "300", "9"},
       "Critical Error #300 - box_entry\r\nLine: 9 (in main module)\r\nMemory region out of range\r\n"},
      {{"report", "315", "9"},
       "Critical Error #315 - box_entry\r\n"
       "Line: 9 (in main module)\r\n_ASSERT failed (check console for description)\r\n"},
  };
  // Codes 300 and 315 come through the step-end check, yet still get the critical box with program
  // name and step line.
  for (const auto& c : cases) {
    // The out-of-memory case is skipped in builds where storage failures cannot be tested.
    if (c.args[0] == "out-of-memory" && !driver::storage_failures_testable) continue;
    // One typed key and the end of input both end the critical box.
    for (const std::string typed : {"y", ""}) {
      SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "") + " typed " + driver::escape_bytes(typed));
      const driver::RunResult run = run_piped(box_entry, typed, console_only(c.args));
      EXPECT_EQ(run.out, c.shown) << describe_difference(c.shown, run.out);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, ExitStatus::exited_with(0));
    }
  }
}

TEST(ConsoleCriticalBox, StorageThatRunsOutAgainInsideTheBoxStillEndsByTheOneWayOut) {
  if (!driver::storage_failures_testable) GTEST_SKIP() << "storage failures are the sanitizer's own in this build";
  const driver::RunResult run = run_piped(box_entry, "", console_only({"out-of-memory-in-box"}));
  // Both prompts lack a line end, so they appear only because the second failure, inside the box,
  // still ends through end_process.
  EXPECT_EQ(run.out, "before the box ") << "standard output written out at the end";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
}

TEST(ConsoleCriticalBox, OfTwoThreadsThatRunOutAtOnceTheFirstShowsTheBoxAndTheOtherWaitsForItsEnd) {
  if (!driver::storage_failures_testable) GTEST_SKIP() << "storage failures are the sanitizer's own in this build";
  // Five rounds, since which of the two threads claims the box first differs from run to run.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const driver::RunResult run = run_piped(box_entry, "", console_only({"out-of-memory-on-two-threads"}));
    // A single begin and end pair: the second thread waited for the first box's end and never
    // showed one of its own.
    EXPECT_EQ(run.out, "the box begins\r\nthe box ends\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ExitStatus::exited_with(0));
  }
}

TEST(ConsoleCriticalBox, NoRoomForTheScriptsThreadShowsTheBoxAlone) {
  if (!driver::storage_failures_testable) GTEST_SKIP() << "the sanitizer's own threads count in this build";
  if (geteuid() != 0) GTEST_SKIP() << "another user's thread limit needs root to set";
  const std::string setpriv = driver::find_program("setpriv");
  const std::string prlimit = driver::find_program("prlimit");
  ASSERT_FALSE(setpriv.empty() || prlimit.empty()) << "setpriv and prlimit are not installed";
  // Two threads for a user who runs nothing else: the board's first and its run supervisor.
  TempFolder folder;
  // setpriv runs the board as user and group 65534 with no groups, and prlimit caps that user at
  // two threads, so the script's thread cannot be made.
  PtySession session(setpriv, console_only({"--reuid=65534", "--regid=65534", "--clear-groups", prlimit, "--nproc=2",
                                            copy_for_every_user(board, folder)}));
  // The terminal turns each LF into CR LF, so the program's CR LF arrives as CR CR LF.
  ASSERT_TRUE(session.read_until("Out of memory\r\r\n")) << driver::escape_bytes(session.transcript());
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  // A script beside the box would have shown its title and banner by now.
  EXPECT_EQ(session.read_for(300ms), "");
  // One key ends the box and the process.
  session.send("k");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(session.transcript(), screens::on_terminal("Critical Error #12\r\nOut of memory\r\n"));
}

TEST(ConsoleCriticalBox, TheBoardEndsInItWhenStorageForATypedAnswerRunsOut) {
  if (!driver::storage_failures_testable) GTEST_SKIP() << "storage failures are the sanitizer's own in this build";
  const std::string prlimit = driver::find_program("prlimit");
  ASSERT_FALSE(prlimit.empty()) << "prlimit is not installed";
  // 300 MB of address space hold the board but not a 200 MB user name.
  driver::Options options = console_only({"--as=300000000", board});
  // The 200 MB name cannot be stored within the 300 MB limit, so the run ends in the box right
  // after the sign-in screen.
  const driver::RunResult run = run_piped(prlimit, std::string(200'000'000, 'a') + "\n4\nk", options);
  const std::string expected = screens::banner + screens::sign_in + "Critical Error #12\r\nOut of memory\r\n";
  // describe_difference reports the mismatch instead of gtest printing both large outputs.
  EXPECT_TRUE(run.out == expected) << describe_difference(expected, run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
}

class TerminalBox : public ::testing::Test {
 protected:
  void expect_mode_given_back() {
    ASSERT_TRUE(session->termios_of_slave().has_value());
    // The slave's terminal mode at the end must equal its mode at the start, so the box gave the
    // terminal back.
    EXPECT_EQ(driver::describe_mode(*session->termios_of_slave()), driver::describe_mode(session->termios_at_start()));
  }
  std::optional<PtySession> session;
};

TEST_F(TerminalBox, KeysAreTakenWithoutEchoUntilY) {
  session.emplace(box_entry, console_only({"report", "53", "84"}));
  ASSERT_TRUE(session->read_until("y/n: ")) << driver::escape_bytes(session->transcript());
  ASSERT_TRUE(driver::wait_until_single_keys(*session));
  // A CR and an arrow key are neither y nor n, so nothing may be echoed or answered.
  session->send("ab\r\x1b[B");
  EXPECT_EQ(session->read_for(300ms), "") << "no echo, and no answer yet";
  session->send("y");
  EXPECT_EQ(session->wait_exit(), ExitStatus::exited_with(0));
  const std::string expected = screens::on_terminal(question_53 + "next step\r\n");
  EXPECT_EQ(session->transcript(), expected) << describe_difference(expected, session->transcript());
  expect_mode_given_back();
}

TEST_F(TerminalBox, NEndsTheRunWithNothingMorePrinted) {
  session.emplace(box_entry, console_only({"report", "53", "84"}));
  ASSERT_TRUE(session->read_until("y/n: "));
  ASSERT_TRUE(driver::wait_until_single_keys(*session));
  session->send("N");
  EXPECT_EQ(session->wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(session->transcript(), screens::on_terminal(question_53));
  expect_mode_given_back();
}

TEST_F(TerminalBox, TheCriticalBoxWaitsForOneKey) {
  session.emplace(box_entry, console_only({"critical", "256"}));
  ASSERT_TRUE(session->read_until("Out of stack space\r\r\n"));
  ASSERT_TRUE(driver::wait_until_single_keys(*session));
  // Still running after 300 ms means the box is waiting for a key.
  EXPECT_FALSE(session->wait_exit(300ms).has_value()) << "the critical box must wait for a key";
  session->send("\x1b[A");  // an arrow key: several bytes, one key
  EXPECT_EQ(session->wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(session->transcript(), screens::on_terminal("Critical Error\r\nOut of stack space\r\n"));
  expect_mode_given_back();
}

// An X server of the test's own, on a display number that the server picks free itself.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const std::string xvfb = driver::find_program("Xvfb");
    if (xvfb.empty()) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    // The duplicate gets a number of 10 or above, away from the three standard streams that the
    // spawn reopens on /dev/null, and F_DUPFD leaves it without close-on-exec, so Xvfb inherits
    // it.
    const int report_fd = fcntl(ends[1], F_DUPFD, 10);  // inherited by the server
    close(ends[1]);
    const std::string report = std::to_string(report_fd);
    // A server resets when its last client leaves, and turns away the clients that come meanwhile:
    // each xdotool search is such a client, and zenity may come just then. And abstract sockets
    // only: a server that ends removes the socket file of its number, which a server starting
    // beside it may just have taken.
    const char* argv[] = {"Xvfb",      "-displayfd", report.c_str(), "-noreset", "-nolisten",  "tcp",
                          "-nolisten", "unix",       "-screen",      "0",        "800x600x24", nullptr};
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&streams, 2, "/dev/null", O_WRONLY, 0);
    const int started = posix_spawn(&pid_, xvfb.c_str(), &streams, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&streams);
    // The parent's copy is closed, so the read end sees end of file once the server's copy closes.
    close(report_fd);
    if (started != 0) pid_ = -1;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{ends[0], POLLIN, 0};
      // Polls in 100 ms steps until the 15 s deadline.
      if (poll(&wait, 1, 100) <= 0) continue;
      char byte;
      // End of file or a read error means the server ended without reporting a number; the name
      // stays empty.
      if (read(ends[0], &byte, 1) != 1) break;
      // -displayfd writes the chosen display number followed by a line end; only then does the
      // name become ":" plus that number.
      if (byte == '\n') {
        name_ = ":" + number;
        break;
      }
      number += byte;
    }
    close(ends[0]);
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    // The server is ended and reaped so that no process outlives the test.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when no server could be started.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class DesktopBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing tools fail the test rather than skip it.
    ASSERT_FALSE(xdotool_.empty()) << "xdotool is not installed";
    ASSERT_FALSE(driver::find_program("zenity").empty()) << "zenity is not installed";
    ASSERT_FALSE(display_.name().empty()) << "no virtual X display (Xvfb) could be started";
  }

  driver::Options on_display(std::vector<std::string> args) {
    driver::Options options;
    options.args = std::move(args);
    options.environment = {{"DISPLAY", display_.name()}, {"WAYLAND_DISPLAY", std::nullopt}, {"NO_AT_BRIDGE", "1"}};
    return options;
  }

  driver::RunResult xdotool(std::vector<std::string> args) {
    driver::Options options;
    options.args = std::move(args);
    options.environment = {{"DISPLAY", display_.name()}};
    // Each xdotool call is stopped after 10 s.
    options.timeout = 10000ms;
    return run_piped(xdotool_, "", options);
  }

  // The id of the shown window with exactly this title, or empty after 15 s.
  std::string wait_for_window(const std::string& title) {
    std::string pattern = "^";
    for (char c : title)
      pattern += std::isalnum(static_cast<unsigned char>(c)) || c == ' ' ? std::string(1, c) : "\\" + std::string(1, c);
    pattern += "$";
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      const driver::RunResult found = xdotool({"search", "--onlyvisible", "--name", pattern});
      if (found.status == ExitStatus::exited_with(0) && !found.out.empty())
        return found.out.substr(0, found.out.find('\n'));
      std::this_thread::sleep_for(100ms);
    }
    return "";
  }

  static pid_t parent_of(pid_t child) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (command) state parent ...: the command may hold spaces, so count from its last ')'
    std::istringstream after_command(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = -1;
    // The field after the state is the parent's pid.
    after_command >> state >> parent;
    return parent;
  }

  // Whether no shown window has exactly this title any more, within 5 s.
  bool window_gone(const std::string& title) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      const driver::RunResult found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
      // Exit status 1 with no output means the search ran and found nothing; any other failure,
      // such as a client turned away, is retried.
      if (found.status == ExitStatus::exited_with(1) && found.out.empty()) return true;  // searched, none found
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void press(const std::string& window, const std::string& key) {
    // --sync waits until the window has focus, so the key goes to the box.
    EXPECT_EQ(xdotool({"windowfocus", "--sync", window}).status, ExitStatus::exited_with(0));
    EXPECT_EQ(xdotool({"key", key}).status, ExitStatus::exited_with(0));
  }

  std::string xdotool_ = driver::find_program("xdotool");
  VirtualDisplay display_;
};

TEST_F(DesktopBox, ReturnAnswersYesAndTheNextStepRuns) {
  PtySession session(box_entry, on_display({"report", "53", "84"}));
  const std::string window = wait_for_window("Unhandled Error #53 - box_entry");
  ASSERT_FALSE(window.empty()) << "no window with the exact title";
  // A zero wait that returns no status shows the program still sitting in the box.
  EXPECT_FALSE(session.wait_exit(0ms).has_value()) << "the program must wait in the box";
  press(window, "Return");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  // The console carries only the next step's line, with its LF turned into CR LF by the terminal.
  EXPECT_EQ(session.transcript(), "next step\r\r\n") << "nothing of the box on the console";
}

TEST_F(DesktopBox, EscapeAnswersNoAndTheRunEndsWithStatus0) {
  PtySession session(box_entry, on_display({"report", "53", "84"}));
  const std::string window = wait_for_window("Unhandled Error #53 - box_entry");
  ASSERT_FALSE(window.empty()) << "no window with the exact title";
  press(window, "Escape");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(session.transcript(), "");
}

// Sent to the program alone, as kill or a service manager does, with no terminal whose hang-up
// would end the window as well. Each case has a title of its own, so that a window left by one
// case cannot be taken for the next one's.
TEST_F(DesktopBox, AProgramEndedByASignalTakesItsWindowWithIt) {
  struct Case {
    int signal_number;
    const char* code;
  };
  for (const Case c : {Case{SIGTERM, "53"}, Case{SIGHUP, "52"}, Case{SIGKILL, "62"}}) {
    SCOPED_TRACE(strsignal(c.signal_number));
    const std::string title = "Unhandled Error #" + std::string(c.code) + " - box_entry";
    pid_t window_pid = -1;
    // Runs beside run_piped, which blocks this thread until the program ends.
    std::thread signaller([&] {
      const std::string window = wait_for_window(title);
      ASSERT_FALSE(window.empty()) << "no window with the exact title";
      const driver::RunResult zenity = xdotool({"getwindowpid", window});
      ASSERT_EQ(zenity.status, ExitStatus::exited_with(0));
      window_pid = std::stoi(zenity.out);
      // The window's process was started by the program, so its parent is the program; the exe
      // check makes sure no other process gets the signal.
      const pid_t program = parent_of(window_pid);
      ASSERT_GT(program, 1);
      ASSERT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(program) + "/exe").filename(), "box_entry");
      ASSERT_EQ(kill(program, c.signal_number), 0);
    });
    const driver::RunResult run = run_piped(box_entry, "", on_display({"report", c.code, "84"}));
    signaller.join();
    // The program must end by the signal itself, not by any end of its own.
    EXPECT_EQ(run.status, ExitStatus::killed_by(c.signal_number));
    const bool gone = window_gone(title);
    EXPECT_TRUE(gone) << "the window outlived its program";
    // A window left behind is killed so that it cannot outlast the test.
    if (!gone && window_pid > 1) kill(window_pid, SIGKILL);
  }
}

TEST_F(DesktopBox, TheCriticalBoxEndsTheProcessAfterOk) {
  PtySession session(box_entry, on_display({"critical", "256"}));
  const std::string window = wait_for_window("Critical Error");
  ASSERT_FALSE(window.empty()) << "no window with the exact title";
  EXPECT_FALSE(session.wait_exit(0ms).has_value()) << "the program must wait in the box";
  // Return presses the box's only button.
  press(window, "Return");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(session.transcript(), "");
}

}  // namespace
