// The end-to-end driver proven against standard tools whose behaviour is known.

#include "support/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <system_error>

namespace {

using namespace std::chrono_literals;
using driver::ExitStatus;
using driver::Options;
using driver::PtySession;
using driver::Stream;

Options shell(const std::string& script) { return Options{.args = {"-c", script}}; }

// Dead is gone from /proc or a zombie not yet reaped by its new parent.
bool process_gone(pid_t pid) {
  for (int tries = 0; tries < 200; ++tries) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    char state = line[line.rfind(')') + 2];
    if (state == 'Z' || state == 'X') return true;
    usleep(10000);
  }
  return false;
}

size_t open_descriptors() {
  auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

// Ignored signals survive exec; a test run from a script's background job has SIGINT ignored.
class SignalsIgnored {
 public:
  explicit SignalsIgnored(std::initializer_list<int> signal_numbers) : numbers_(signal_numbers) {
    for (int number : numbers_) std::signal(number, SIG_IGN);
  }
  ~SignalsIgnored() {
    for (int number : numbers_) std::signal(number, SIG_DFL);
  }

 private:
  std::vector<int> numbers_;
};

TEST(RunPiped, CatGivesBackEveryByteOfAnInputLargerThanThePipes) {
  std::string input;
  for (int i = 0; i < 1 << 20; ++i) input += static_cast<char>(i * 7 % 256);  // NULs, CR, LF, 0xff
  driver::RunResult result = driver::run_piped("/bin/cat", input);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, ExitStatus::exited_with(0));
  EXPECT_TRUE(result.out == input) << driver::describe_difference(input, result.out);
  EXPECT_EQ(result.err, "");
}

TEST(RunPiped, StartsWithTheNameArgumentsFolderAndEnvironmentGiven) {
  setenv("DRIVER_TEST_GONE", "still here", 1);
  const std::string script =
      "cat /proc/$$/cmdline;"
      " printf '|%s|%s|%s' \"$(pwd)\" \"${DRIVER_TEST_GONE-unset}\" \"$DRIVER_TEST_NEW\";"
      " printf oops >&2; exit 7";
  Options options = shell(script);
  options.argv0 = "board-name";
  options.working_directory = "/usr/share";
  options.environment = {{"DRIVER_TEST_GONE", std::nullopt}, {"DRIVER_TEST_NEW", "a b"}};
  driver::RunResult result = driver::run_piped("/bin/sh", "", options);
  unsetenv("DRIVER_TEST_GONE");
  const std::string expected =
      std::string("board-name\0-c\0", 14) + script + std::string(1, '\0') + "|/usr/share|unset|a b";
  EXPECT_EQ(driver::escape_bytes(result.out), driver::escape_bytes(expected));
  EXPECT_EQ(result.err, "oops");
  EXPECT_EQ(result.status, ExitStatus::exited_with(7));
}

TEST(RunPiped, StandardStreamsCanBeClosedOrFiles) {
  struct Case {
    Stream in;
    std::string in_path;
    Stream out;
    std::string out_path;
    std::string seen;
  };
  const Case cases[] = {
      {Stream::normal, "", Stream::normal, "", "pipe:;pipe:;"},
      {Stream::closed, "", Stream::closed, "", "closed;closed;"},
      {Stream::file, "/dev/null", Stream::file, "/dev/full", "/dev/null;/dev/full;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seen);
    // The shell applies a redirection to itself before it forks, so the links are read first.
    Options options = shell(
        "s=; for n in 0 1; do if [ -e /proc/$$/fd/$n ]; then s=\"$s$(readlink /proc/$$/fd/$n);\";"
        " else s=\"${s}closed;\"; fi; done; printf %s \"$s\" >&2");
    options.stdin_stream = c.in;
    options.stdin_path = c.in_path;
    options.stdout_stream = c.out;
    options.stdout_path = c.out_path;
    driver::RunResult result = driver::run_piped("/bin/sh", "", options);
    EXPECT_EQ(std::regex_replace(result.err, std::regex(R"(\[[0-9]+\])"), ""), c.seen);
    EXPECT_EQ(result.status, ExitStatus::exited_with(0));
  }
}

TEST(RunPiped, TimeOutKillsTheWholeProcessGroup) {
  Options options = shell("sleep 100 & printf %s $!; wait");
  options.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  driver::RunResult result = driver::run_piped("/bin/sh", "", options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status, ExitStatus::killed_by(SIGKILL));
  ASSERT_FALSE(result.out.empty());
  EXPECT_TRUE(process_gone(std::stoi(result.out))) << "sleep " << result.out << " survived";
}

TEST(RunPiped, ProgramThatCannotBeStartedThrows) {
  EXPECT_THROW(driver::run_piped("/nonexistent/board", ""), std::system_error);
  EXPECT_THROW(driver::run_piped("/bin/true", "", Options{.working_directory = "/nonexistent"}), std::system_error);
}

TEST(Driver, ChildSeesNoDescriptorsButItsThreeStreams) {
  int stray = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(stray, 0);
  const size_t open_before = open_descriptors();
  driver::RunResult piped = driver::run_piped("/bin/sh", "", shell("ls -1 /proc/$$/fd; :"));
  EXPECT_EQ(piped.out, "0\n1\n2\n");
  {
    PtySession pty("/bin/sh", shell("ls -1 /proc/$$/fd; :"));
    EXPECT_EQ(pty.wait_exit(), ExitStatus::exited_with(0));
    EXPECT_EQ(driver::escape_bytes(pty.take_new()), "0\\r\\n1\\r\\n2\\r\\n");
  }
  EXPECT_EQ(open_descriptors(), open_before);  // and the driver keeps none of its own
  close(stray);
}

TEST(Pty, DialogueSeesTheWindowSizeTheTypedLineAndLeavesTheModeBehind) {
  PtySession session("/bin/sh", shell("stty -echo; stty size; printf ready; read x; printf \"got:%s\" \"$x\""));
  EXPECT_NE(session.termios_at_start().c_lflag & ECHO, 0u);
  ASSERT_TRUE(session.read_until("ready"));
  EXPECT_EQ(driver::escape_bytes(session.take_new()), "24 80\\r\\nready");
  EXPECT_EQ(session.read_for(200ms), "");  // waiting in read
  session.send("hello\r");
  ASSERT_TRUE(session.read_until("got:hello"));
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(session.take_new(), "got:hello");
  // The terminal outlives the program, with the mode it left: echo still off.
  std::optional<termios> after = session.termios_of_slave();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->c_lflag & ECHO, 0u);
  EXPECT_NE(driver::describe_mode(*after), driver::describe_mode(session.termios_at_start()));
}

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

TEST(Pty, WaitExitKeepsTakingOutputSoALongRunEndsWhole) {
  PtySession session("/bin/sh", shell("head -c 300000 /dev/zero | tr '\\0' a; printf end"));
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  const std::string expected = std::string(300000, 'a') + "end";
  EXPECT_TRUE(session.transcript() == expected) << driver::describe_difference(expected, session.transcript());
}

TEST(Pty, ExitStatusIsReported) {
  PtySession session("/bin/sh", shell("exit 3"));
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(3));
}

TEST(Pty, ProgramEndsByInterruptKeySignalOrHangUp) {
  struct Case {
    const char* name;
    std::function<void(PtySession&)> act;
    int signal_number;
  };
  const Case cases[] = {
      {"Ctrl+C", [](PtySession& s) { s.send("\x03"); }, SIGINT},
      {"send_signal", [](PtySession& s) { s.send_signal(SIGTERM); }, SIGTERM},
      {"hang_up", [](PtySession& s) { s.hang_up(); }, SIGHUP},
  };
  SignalsIgnored ignored_here({SIGINT, SIGTERM, SIGHUP});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession session("/bin/sh", shell("printf ready; exec sleep 100"));
    ASSERT_TRUE(session.read_until("ready"));
    c.act(session);
    EXPECT_EQ(session.wait_exit(5s), ExitStatus::killed_by(c.signal_number));
  }
}

TEST(Pty, WaitExitGivesNothingWhileTheProgramRuns) {
  PtySession session("/bin/sleep", Options{.args = {"100"}});
  EXPECT_EQ(session.wait_exit(200ms), std::nullopt);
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
