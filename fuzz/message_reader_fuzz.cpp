// The message reader over arbitrary bytes: no crash and no read past the data, the position
// after every field inside the file and beyond where the field began, and the same values,
// code and position whether the bytes come from a regular file read ahead in blocks or from a
// pipe read one byte at a time.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/message.h"
#include "console/files.h"
#include "error/error_state.h"

namespace {

struct Outcome {
  Text values[3] = {"1", "2", "3"};
  ErrorCode code = 0;
  std::int64_t position = 0;
};

void check(bool holds) {
  if (!holds) std::abort();
}

// Reads the three fields as the reader step does, checking the position after each one.
Outcome read_three(console::FileTable& files, std::int64_t size) {
  Outcome outcome;
  console::OpenFile* file = files.look_up(2);
  check(file != nullptr);
  for (Text& value : outcome.values) {
    if (error_pending()) break;
    const std::int64_t before = files.position(*file);
    board::read_field(files, 2, value);
    const std::int64_t after = files.position(*file);
    check(after <= size);
    if (!error_pending()) check(after > before);
  }
  outcome.code = pending_error();
  outcome.position = files.position(*file);
  clear_event_flag();
  clear_pending_error();
  files.close(2);
  return outcome;
}

const std::string& scratch_file() {
  static const std::string path = [] {
    char folder[] = "/tmp/message-reader-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    return std::string(folder) + "/message.txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 60000) return 0;  // an empty pipe fails its first byte; a full one blocks
  static console::FileTable files;
  const char* bytes = reinterpret_cast<const char*>(data);
  const auto length = static_cast<std::int64_t>(size);

  FILE* out = std::fopen(scratch_file().c_str(), "wb");
  check(out != nullptr && std::fwrite(bytes, 1, size, out) == size);
  std::fclose(out);
  files.open_for_reading(scratch_file(), 2);
  check(!error_pending());
  const Outcome from_file = read_three(files, length);

  int ends[2];
  check(pipe(ends) == 0);
  check(write(ends[1], bytes, size) == static_cast<ssize_t>(size));
  close(ends[1]);
  files.open_for_reading("/dev/fd/" + std::to_string(ends[0]), 2);
  close(ends[0]);
  check(!error_pending());
  const Outcome from_pipe = read_three(files, length);

  for (int i = 0; i < 3; ++i) check(from_file.values[i] == from_pipe.values[i]);
  check(from_file.code == from_pipe.code);
  check(from_file.position == from_pipe.position);
  return 0;
}
