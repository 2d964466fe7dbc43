// A visit on a machine with no sound server and no sound card.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

}  // namespace
