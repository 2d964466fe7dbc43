#include "board/return_points.h"

#include <gtest/gtest.h>

#include "error/error_state.h"

namespace {

TEST(ReturnPoints, DoublesTheRoomWheneverItFills) {
  board::ReturnPoints returns;
  EXPECT_EQ(returns.capacity(), 16384u);
  for (std::uint32_t i = 0; i < 16383; ++i) returns.push(6);
  EXPECT_EQ(returns.capacity(), 16384u);
  returns.push(6);
  EXPECT_EQ(returns.depth(), 16384u);
  EXPECT_EQ(returns.capacity(), 32768u);
  for (std::uint32_t i = 0; i < 32768; ++i) returns.push(3);
  EXPECT_EQ(returns.depth(), 49152u);
  EXPECT_EQ(returns.capacity(), 65536u);
  EXPECT_FALSE(error_pending());
}

TEST(ReturnPoints, AReturnOnAnEmptyStackRaisesThreeAndStaysEmpty) {
  board::ReturnPoints returns;
  returns.push(1);
  returns.pop();
  EXPECT_FALSE(error_pending());
  returns.pop();
  EXPECT_EQ(pending_error(), 3);
  EXPECT_EQ(returns.depth(), 0u);
  clear_event_flag();
  clear_pending_error();
}

}  // namespace
