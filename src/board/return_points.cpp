#include "board/return_points.h"

#include <cstdlib>

#include "error/error_state.h"

namespace board {

// realloc rather than new: a stack that cannot grow is its own critical error, not "Out of memory".
ReturnPoints::ReturnPoints() : entries_(static_cast<std::uint32_t*>(std::malloc(capacity_ * sizeof(std::uint32_t)))) {
  if (entries_ == nullptr) raise_error_code(out_of_stack_space);
}

ReturnPoints::~ReturnPoints() { std::free(entries_); }

void ReturnPoints::push(std::uint32_t point) {
  entries_[depth_++] = point;
  if (depth_ < capacity_) return;
  void* grown = capacity_ <= UINT32_MAX / 2 ? std::realloc(entries_, std::size_t{capacity_} * 2 * sizeof(std::uint32_t))
                                            : nullptr;
  if (grown == nullptr) raise_error_code(out_of_stack_space);
  entries_ = static_cast<std::uint32_t*>(grown);
  capacity_ *= 2;
}

void ReturnPoints::pop() {
  if (depth_ == 0) {
    raise_error_code(return_without_gosub);
    return;
  }
  --depth_;
}

}  // namespace board
