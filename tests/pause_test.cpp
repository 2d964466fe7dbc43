// The pause's clock rule, on a clock that the test drives.

#include "console/pause.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

namespace {

// A global, because the check callback is a plain function pointer; SetUp clears it before each
// test.
std::vector<StepLine> checked_lines;
void record_check(StepLine line) { checked_lines.push_back(line); }

// Time moves only by sleeping, each sleep `oversleep_ms` longer than asked; a reading listed in
// `jumps` (counted from 1) first sets the time to that value.
class TestClock final : public console::PauseClock {
 public:
  std::int64_t time = 0;
  std::int64_t oversleep_ms = 0;
  std::map<int, std::int64_t> jumps;
  std::vector<std::int64_t> readings;
  std::vector<std::int64_t> sleeps;

  std::int64_t now_ms() override {
    // Readings are counted from 1, so a jump keyed 50 acts on the fiftieth call.
    const auto jump = jumps.find(static_cast<int>(readings.size()) + 1);
    if (jump != jumps.end()) time = jump->second;
    readings.push_back(time);
    return time;
  }
  void sleep_ms(std::int64_t ms) override {
    sleeps.push_back(ms);
    time += ms + oversleep_ms;
  }

  std::int64_t slept() const { return std::accumulate(sleeps.begin(), sleeps.end(), std::int64_t{0}); }
};

class Pause : public ::testing::Test {
 protected:
  void SetUp() override { checked_lines.clear(); }
  // Clears the pending error and the event flag so that they do not carry into the next test.
  void TearDown() override {
    clear_pending_error();
    clear_event_flag();
  }
  TestClock clock;
};

TEST_F(Pause, OneSecondSleepsInStepsOfNineWithACheckAfterEachAndALastShortSleep) {
  clock.time = 123456;
  console::pause_seconds(1, record_check, clock);
  // 1000 ms is 111 steps of 9 ms, which make 999 ms, and then one sleep of 1 ms.
  ASSERT_EQ(clock.sleeps.size(), 112u);
  EXPECT_EQ(std::count(clock.sleeps.begin(), clock.sleeps.end() - 1, 9), 111);
  EXPECT_EQ(clock.sleeps.back(), 1);
  EXPECT_EQ(clock.slept(), 1000);
  EXPECT_EQ(checked_lines, std::vector<StepLine>(111, 0)) << "no check after the last short sleep";
  EXPECT_FALSE(error_pending());
}

TEST_F(Pause, EndsAtTheFirstReadingThatShowsTheWholeLength) {
  clock.oversleep_ms = 1;  // every 9 ms sleep takes 10
  console::pause_seconds(1, record_check, clock);
  // With each sleep taking 10 ms, the reading after the hundredth sleep shows exactly 1000 ms, so
  // no short last sleep is needed.
  EXPECT_EQ(clock.sleeps, std::vector<std::int64_t>(100, 9));
  EXPECT_EQ(clock.readings.back() - clock.readings.front(), 1000);
  EXPECT_EQ(checked_lines.size(), 100u);
}

TEST_F(Pause, AClockThatGoesBackNeitherEndsNorRestartsThePause) {
  // Readings 1 and 2 are at 5000; the 50th would be 5441 but shows 100.
  clock.time = 5000;
  clock.jumps = {{50, 100}};
  console::pause_seconds(1, record_check, clock);
  // Only the 9 ms that led to the backward reading went uncounted.
  EXPECT_EQ(clock.slept(), 1009);
  EXPECT_EQ(clock.sleeps.size(), 113u);
  // The first two readings come before any sleep, so reading 50 comes just before sleeps[48].
  EXPECT_EQ(clock.sleeps[48], 9) << "the pass that read the earlier time sleeps one step";
  EXPECT_EQ(clock.sleeps.back(), 1);
  EXPECT_EQ(checked_lines.size(), 112u);
}

TEST_F(Pause, AClockThatJumpsPastTheLengthEndsIt) {
  clock.jumps = {{3, 1'000'000}};
  console::pause_seconds(1, record_check, clock);
  // Readings 1 and 2 come before the first sleep, and reading 3 already shows the length passed.
  EXPECT_EQ(clock.sleeps, std::vector<std::int64_t>{9});
}

TEST_F(Pause, ARemainderBelowOneMillisecondIsSleptAsOne) {
  console::pause_seconds(0.0005, record_check, clock);
  // 0.0005 s is 0.5 ms, under one step, so it gets one 1 ms sleep and no check.
  EXPECT_EQ(clock.sleeps, std::vector<std::int64_t>{1});
  EXPECT_TRUE(checked_lines.empty());
}

TEST_F(Pause, NothingHappensWhileAnErrorIsPending) {
  raise_error_code(52);
  console::pause_seconds(1, record_check, clock);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_TRUE(checked_lines.empty());
  EXPECT_EQ(pending_error(), 52);
}

TEST_F(Pause, TheAcceptedLengthsRunFromZeroTo2147483Point647Seconds) {
  // 2147483.647 s is 2147483647 ms; a tiny negative value, anything beyond the limit, the
  // infinities and NaN each raise error 5 without sleeping.
  const double refused[] = {
      -0.001,      -std::numeric_limits<double>::min(),      2147483.6470001,
      1e300,       -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
      std::nan("")};
  for (double seconds : refused) {
    SCOPED_TRACE(seconds);
    TestClock refusing;
    console::pause_seconds(seconds, record_check, refusing);
    EXPECT_EQ(pending_error(), 5);
    EXPECT_TRUE(refusing.sleeps.empty());
    clear_pending_error();
  }

  TestClock zero;
  console::pause_seconds(0, record_check, zero);
  EXPECT_FALSE(error_pending());
  EXPECT_TRUE(zero.sleeps.empty());

  TestClock longest;
  // Reading 2 shows the whole length already passed, so the pause ends before any sleep.
  longest.jumps = {{2, 2147483647}};
  console::pause_seconds(2147483.647, record_check, longest);
  EXPECT_FALSE(error_pending());
  EXPECT_TRUE(longest.sleeps.empty()) << "the longest pause ends once 2147483647 ms have passed";
}

}  // namespace
