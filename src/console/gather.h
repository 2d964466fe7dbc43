#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "text.h"

namespace console {

// The parts of one write request that have not gone out yet, as the system's gather list: the
// request's bytes are the parts in order, and a write that went partway moves past what went.
class GatherList {
 public:
  explicit GatherList(std::initializer_list<TextView> parts) {
    for (TextView part : parts) {
      if (part.empty()) continue;
      parts_.push_back({const_cast<char*>(part.data()), part.size()});
      size_ += part.size();
    }
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }  // bytes left
  const iovec* parts() const { return parts_.data() + first_; }
  int count() const { return static_cast<int>(parts_.size() - first_); }

  void skip(std::size_t went) {
    size_ -= went;
    while (went > 0 && went >= parts_[first_].iov_len) went -= parts_[first_++].iov_len;
    if (went > 0) {
      parts_[first_].iov_base = static_cast<char*>(parts_[first_].iov_base) + went;
      parts_[first_].iov_len -= went;
    }
  }

 private:
  std::vector<iovec> parts_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
};

}  // namespace console
