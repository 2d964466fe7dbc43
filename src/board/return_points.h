#pragma once

#include <cstdint>

namespace board {

// The return points of the script's dispatches. Nothing reads them back: every return goes on
// at a fixed label step, so only the depth is ever looked at.
class ReturnPoints {
 public:
  ReturnPoints();
  ~ReturnPoints();
  ReturnPoints(const ReturnPoints&) = delete;
  ReturnPoints& operator=(const ReturnPoints&) = delete;

  // Doubles the room as soon as it is full; storage that cannot grow is critical error 256.
  void push(std::uint32_t point);
  // An empty stack raises 3, "RETURN without GOSUB", and stays empty.
  void pop();

 private:
  std::uint32_t depth_ = 0;
  std::uint32_t capacity_ = 16384;
  std::uint32_t* entries_;
};

}  // namespace board
