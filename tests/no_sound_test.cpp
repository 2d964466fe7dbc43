// A visit on a machine with no sound server and no sound card.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/driver.h"
#include "support/screens.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// A runtime folder and home of the test's own, empty, so that no sound server can be found.
class NoSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.environment = {{"XDG_RUNTIME_DIR", folder_.path().string()},
                            {"HOME", folder_.path().string()},
                            {"PULSE_SERVER", std::nullopt},
                            {"JACK_DEFAULT_SERVER", std::nullopt}};
  }

  TempFolder folder_;
  driver::Options options_;
};

TEST_F(NoSoundServer, TheVisitRunsWithoutAWaitPerBeepAndStandardErrorStaysEmpty) {
  const auto start = std::chrono::steady_clock::now();
  const driver::RunResult run = driver::run_piped(BOARD_PROGRAM, "Ann\n3\n1\n2\n4\nk", options_);
  const auto took = std::chrono::steady_clock::now() - start;

  const std::string expected = screens::start("Ann") + screens::main_menu + screens::doors_menu +
                               screens::placeholder_game + screens::doors_menu + screens::main_menu + screens::farewell;
  EXPECT_EQ(run.out, expected) << driver::describe_difference(expected, run.out);
  EXPECT_EQ(run.err, "") << driver::escape_bytes(run.err);
  EXPECT_EQ(run.status, driver::ExitStatus::exited_with(0));
  // The two pauses take 2 s; nine beeps that waited would add 2.47 s more.
  EXPECT_LT(took, 4000ms);
  EXPECT_GE(took, 2000ms);
}

TEST(AudioLibraries, StandardErrorStaysEmptyWithAnUnwritableHomeAndFewDescriptors) {
  // The sound libraries complain to standard error when they cannot make their folders, open
  // their sockets or map their memory. A home of / cannot be written but by root, so root runs
  // the board as nobody.
  const std::string setpriv = driver::find_program("setpriv");
  const std::string prlimit = driver::find_program("prlimit");
  ASSERT_FALSE(setpriv.empty() || prlimit.empty()) << "setpriv and prlimit are not installed";
  TempFolder folder;
  const std::string board = copy_for_every_user(BOARD_PROGRAM, folder);
  const char* descriptor_limits[] = {nullptr, "--nofile=8"};
  const std::string expected = screens::start("Ann") + screens::main_menu + screens::farewell;
  for (const char* descriptor_limit : descriptor_limits) {
    SCOPED_TRACE(descriptor_limit != nullptr ? descriptor_limit : "the descriptors the test has");
    std::vector<std::string> command;
    if (geteuid() == 0) command = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (descriptor_limit != nullptr) command.insert(command.end(), {prlimit, descriptor_limit});
    command.push_back(board);
    driver::Options options;
    options.args.assign(command.begin() + 1, command.end());
    options.environment = {{"HOME", "/"}, {"XDG_RUNTIME_DIR", std::nullopt}, {"PULSE_SERVER", std::nullopt}};
    const driver::RunResult run = driver::run_piped(command.front(), "Ann\n4\nk", options);
    EXPECT_EQ(run.out, expected) << driver::describe_difference(expected, run.out);
    EXPECT_EQ(run.err, "") << driver::escape_bytes(run.err);
    EXPECT_EQ(run.status, driver::ExitStatus::exited_with(0));
  }
}

// With no sound server the audio library tries JACK, whose library keeps a database in
// /dev/shm/jack_db-UID. A user with a damaged one must not see the database's complaints either.
TEST(AudioLibraries, StandardErrorStaysEmptyWhenJacksDatabaseCannotBeUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's shared-memory folder needs root to set";
  const std::string setpriv = driver::find_program("setpriv");
  const std::string ldconfig = driver::find_program("ldconfig");
  ASSERT_FALSE(setpriv.empty() || ldconfig.empty()) << "setpriv and ldconfig are not installed";
  const driver::RunResult libraries = driver::run_piped(ldconfig, "", {.args = {"-p"}});
  ASSERT_NE(libraries.out.find("libjack.so.0 "), std::string::npos) << "libjack is not installed";
  TempFolder folder;
  const std::string board = copy_for_every_user(BOARD_PROGRAM, folder);
  // A user of the test's own, so that no real user's database is touched.
  const std::string uid = std::to_string(60000 + getpid() % 4000);
  const std::filesystem::path database = "/dev/shm/jack_db-" + uid;
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"a plain file where its folder belongs", [](const std::filesystem::path& at) { std::ofstream(at) << "x"; }},
      {"a folder of another user",
       [](const std::filesystem::path& at) {
         std::filesystem::create_directory(at);
         std::filesystem::permissions(at, std::filesystem::perms::owner_all);
       }},
  };
  const std::string expected = screens::start("Ann") + screens::main_menu + screens::farewell;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(database);
    c.make(database);
    driver::Options options;
    options.args = {"--reuid=" + uid, "--regid=" + uid, "--clear-groups", board};
    options.environment = {{"HOME", "/"}, {"XDG_RUNTIME_DIR", std::nullopt}, {"PULSE_SERVER", std::nullopt}};
    const driver::RunResult run = driver::run_piped(setpriv, "Ann\n4\nk", options);
    std::filesystem::remove_all(database);
    EXPECT_EQ(run.out, expected) << driver::describe_difference(expected, run.out);
    EXPECT_EQ(run.err, "") << driver::escape_bytes(run.err);
    EXPECT_EQ(run.status, driver::ExitStatus::exited_with(0));
  }
}

}  // namespace
