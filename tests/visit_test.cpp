// Whole visits of the real program, on pipes and on a pseudo-terminal.

#include <gtest/gtest.h>

#include <string>

#include "support/driver.h"
#include "support/screens.h"

namespace {

using driver::describe_difference;
using driver::ExitStatus;
using driver::PtySession;
using driver::run_piped;
using namespace std::chrono_literals;

// The program's path comes from the BOARD_PROGRAM macro and is run as a path, not looked up on
// PATH.
const std::string board = BOARD_PROGRAM;

// A count of zero or less gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Sign-in, doors, the placeholder game, back to the main menu, log-out and a key.
const std::string doors_visit = screens::start("Ann") + screens::main_menu + screens::doors_menu +
                                screens::placeholder_game + screens::doors_menu + screens::main_menu +
                                screens::farewell;

TEST(PipedVisit, AWholeVisitIsByteExactWhateverTheLineEnds) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"LF", "Ann\n3\n1\n2\n4\nk"},
      {"CR LF", "Ann\r\n3\r\n1\r\n2\r\n4\r\nk"},
      {"lone CR", "Ann\r3\r1\r2\r4\rk"},
      {"no key after the log-out", "Ann\n3\n1\n2\n4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const driver::RunResult run = run_piped(board, c.input);
    EXPECT_EQ(run.out, doors_visit) << describe_difference(doors_visit, run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ExitStatus::exited_with(0));
  }
}

TEST(PipedVisit, AnEmptyUserNameGreetsWithNothingBeforeTheBang) {
  // A bare line end gives an empty user name, so the greeting reads "Welcome, !".
  const driver::RunResult run = run_piped(board, "\n4\nk");
  const std::string expected = screens::start("") + screens::main_menu + screens::farewell;
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  EXPECT_NE(run.out.find("\r\nWelcome, !\r\n"), std::string::npos);
}

TEST(PipedVisit, AnAnswerOutsideAMenuShowsThatMenuAgainWhole) {
  // Traced: 9, 0, −1 and the empty line are each refused, so the main menu shows 1 + 4 = 5 times.
  // In the doors menu, 7 and 0 are refused, so it shows 1 + 2 = 3 times. Then 2 returns to the
  // main menu once more before 4 logs out.
  const driver::RunResult run = run_piped(board, "Ann\n9\n0\n-1\n\n3\n7\n0\n2\n4\nk");
  const std::string expected = screens::start("Ann") + repeated(screens::main_menu, 5) +
                               repeated(screens::doors_menu, 3) + screens::main_menu + screens::farewell;
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
}

TEST(PipedVisit, TenThousandTripsThroughTheDoorsChangeNothingVisible) {
  // Each trip leaves two return points behind, so the stack doubles past 16384 entries.
  const int trips = 10000;
  const driver::RunResult run = run_piped(board, "Ann\n" + repeated("3\n2\n", trips) + "4\nk");
  const std::string expected = screens::start("Ann") + repeated(screens::main_menu + screens::doors_menu, trips) +
                               screens::main_menu + screens::farewell;
  // The sizes are compared first for a short message. EXPECT_TRUE is then used rather than
  // EXPECT_EQ, so GoogleTest does not print two strings holding 10000 screens each, and only the
  // difference is described.
  EXPECT_EQ(run.out.size(), expected.size());
  EXPECT_TRUE(run.out == expected) << describe_difference(expected, run.out);
  EXPECT_EQ(run.status, ExitStatus::exited_with(0));
}

TEST(PipedVisit, ArgumentsAfterTheProgramNameChangeNothing) {
  driver::Options options;
  // The arguments go after argv[0], so the board sees --help and x as its own arguments.
  options.args = {"--help", "x"};
  const driver::RunResult run = run_piped(board, "Ann\n3\n1\n2\n4\nk", options);
  EXPECT_EQ(run.out, doors_visit) << describe_difference(doors_visit, run.out);
}

// On a terminal the board sees typed lines as the line discipline hands them over and the
// terminal itself echoes them.
class TerminalVisit : public ::testing::Test {
 protected:
  // Each test starts a fresh board on its own pseudo-terminal, and the destructor kills it if it
  // still runs.
  PtySession session{board};

  // Each call waits past the previous match, so the repeated "> " prompt needs one call per menu.
  // On failure, the whole transcript is shown escaped.
  void answer(const std::string& prompt, const std::string& typed) {
    ASSERT_TRUE(session.read_until(prompt)) << driver::escape_bytes(session.transcript());
    session.send(typed + "\r");
  }
};

TEST_F(TerminalVisit, AVisitEndsWithTheKeyWaitAndGivesTheTerminalBack) {
  answer("Enter a username: ", "Ann");
  answer("> ", "3");
  answer("> ", "1");
  answer("> ", "2");
  answer("> ", "4");
  ASSERT_TRUE(session.read_until("Press any key to continue"));
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  // If the board is still running after 300 ms, it is waiting for a key rather than ending on its
  // own.
  EXPECT_FALSE(session.wait_exit(300ms).has_value()) << "the board must wait for a key";
  session.send("k");
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));

  // The title, the clearing and the terminal's echo of each typed line are all that differ from
  // a redirected visit.
  const std::string echo = "\n";  // Enter comes back as a line feed
  // The board writes the title before anything else and clears the screen before the farewell.
  // on_terminal then adds the terminal's own CR before each LF.
  const std::string expected =
      "\x1b]0;Kez's BBS\a" +
      screens::on_terminal(screens::banner + screens::sign_in + "Ann" + echo + screens::greeting("Ann") +
                           screens::main_menu + "3" + echo + screens::doors_menu + "1" + echo +
                           screens::placeholder_game + screens::doors_menu + "2" + echo + screens::main_menu + "4" +
                           echo + "\x1b[H\x1b[2J\x1b[3J" + screens::farewell);
  EXPECT_EQ(session.transcript(), expected) << describe_difference(expected, session.transcript());
  ASSERT_TRUE(session.termios_of_slave().has_value());
  // The modes are compared as hex strings, so a field the board left changed shows in the diff.
  EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
}

TEST_F(TerminalVisit, CtrlDAtAPromptIsReadPast) {
  ASSERT_TRUE(session.read_until("Enter a username: "));
  // Ctrl+D on an empty line makes the board's read return nothing. The board must read past it
  // rather than end, so it is still running after 200 ms.
  session.send("\x04");
  EXPECT_FALSE(session.wait_exit(200ms).has_value());
  session.send("Ann\r");
  // The double CR is the board's CR LF after the terminal's output processing.
  EXPECT_TRUE(session.read_until("Welcome, Ann!\r\r\n"));
}

TEST_F(TerminalVisit, KeysTypedBeforeTheClosingTextDoNotEndTheWait) {
  answer("Enter a username: ", "Ann");
  ASSERT_TRUE(session.read_until("> "));
  // The bytes xyz reach the terminal before the farewell is shown, and they must not count as the
  // key the board waits for.
  session.send("4\rxyz");
  ASSERT_TRUE(session.read_until("Press any key to continue"));
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  EXPECT_FALSE(session.wait_exit(300ms).has_value());
  // Even though the arrow key is several bytes, it ends the wait as one key, and the board then
  // exits 0 with the terminal's mode as it found it.
  session.send("\x1b[A");  // an arrow key: several bytes, one key
  EXPECT_EQ(session.wait_exit(), ExitStatus::exited_with(0));
  EXPECT_EQ(driver::describe_mode(*session.termios_of_slave()), driver::describe_mode(session.termios_at_start()));
}

}  // namespace
