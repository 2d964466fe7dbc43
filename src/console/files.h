#pragma once

#include <cstdint>

#include "text.h"

namespace console {

// A file is open under a number of its own, 1 and above.
using FileNumber = std::int32_t;

// The board's numbered files. Failures are raised as Error codes; while one is pending,
// nothing here acts.
class FileTable {
 public:
  void open_for_writing(TextView name, FileNumber number);
  void open_for_reading(TextView name, FileNumber number);
  void close(FileNumber number);
  void close_all();
};

}  // namespace console
