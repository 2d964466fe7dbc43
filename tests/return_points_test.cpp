/*
 * Tests board::ReturnPoints: pushes matched by pops raise no error, and a pop on an empty stack
 * raises code 3 through the shared error state, which TearDown clears so it does not reach later
 * tests.
 */
#include "board/return_points.h"

#include <gtest/gtest.h>

#include "error/error_state.h"

namespace {

class ReturnPointsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    clear_event_flag();
    clear_pending_error();
  }
};

TEST_F(ReturnPointsTest, EveryPointPushedCanBeReturnedFromWhileTheRoomDoublesPastItsStart) {
  board::ReturnPoints returns;
  // Past the first 16384 entries and two doublings after them.
  for (std::uint32_t i = 0; i < 49152; ++i) returns.push(i % 2 == 0 ? 6 : 3);
  for (std::uint32_t i = 0; i < 49152; ++i) returns.pop();
  EXPECT_FALSE(error_pending());
  // One pop more than the 49152 pushes is the first that finds the stack empty.
  returns.pop();
  EXPECT_EQ(pending_error(), 3) << "one return more than the points pushed";
}

TEST_F(ReturnPointsTest, AReturnOnAnEmptyStackRaisesThreeAndStaysEmpty) {
  board::ReturnPoints returns;
  returns.push(1);
  returns.pop();
  EXPECT_FALSE(error_pending());
  returns.pop();
  EXPECT_EQ(pending_error(), 3);
  clear_event_flag();
  clear_pending_error();
  returns.push(2);
  returns.pop();
  // The failed pop left the stack at its bottom, so push(2) and its pop pair up and only the next
  // pop fails.
  EXPECT_FALSE(error_pending()) << "the failed return took nothing below the bottom";
  returns.pop();
  EXPECT_EQ(pending_error(), 3);
}

}  // namespace
