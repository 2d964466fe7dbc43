#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "console/serial.h"
#include "text.h"

namespace console {

// A file is open under a number of its own, 1 and above.
using FileNumber = std::int32_t;

enum class FileMode : std::uint8_t { none, reading, writing };

// What a read or write request came to. Denied is a refusal of access (70 to the caller),
// failed any other refusal (75); refused means no system call was made at all.
enum class Transfer : std::uint8_t { complete, cut_short, denied, failed, refused };

struct ReadResult {
  Transfer outcome = Transfer::refused;
  std::int64_t count = 0;  // bytes transferred
};

// What stands behind a file number: a disk file, a serial port, or the screen.
struct OpenFile {
  bool open = false;  // a disk file or a port has been opened; never set for the screen
  bool read_access = false;
  bool write_access = false;
  std::int64_t position = 0;
  FileNumber number = 0;  // 0 while no number is bound to it
  FileMode mode = FileMode::none;
  std::uint8_t port_number = 0;  // 1 to 255 for a serial port
  SerialSettings serial{};
  bool screen = false;
  int handle = -1;

  // A regular file reads ahead from any position. Any other handle cannot go back, so it keeps
  // the bytes of its last read to serve a move back within them; it never reads ahead.
  bool seekable = false;
  Text cache;
  std::int64_t cache_start = 0;

  bool in_use() const { return open || screen; }
  bool is_screen() const { return screen; }
  bool is_serial_port() const { return !screen && port_number != 0; }
};

// The board's numbered files. Opening and closing raise their failures as Error codes and do
// nothing while one is pending; the byte-level operations only report what happened.
class FileTable {
 public:
  // Serial port n is the device `serial_device_prefix` followed by n - 1.
  explicit FileTable(Text serial_device_prefix = "/dev/ttyS");
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Numbers above this are not valid, so a typo cannot make the number table huge.
  static constexpr FileNumber highest_number = 32767;
  // How far a regular file is read ahead.
  static constexpr std::size_t read_ahead = 64 * 1024;

  void open_for_writing(TextView name, FileNumber number);
  void open_for_reading(TextView name, FileNumber number);
  void close(FileNumber number);
  void close_all();

  // The entry bound to the number, or nullptr when the number is not valid or free. The
  // pointer stays good until that number is closed.
  OpenFile* look_up(FileNumber number);

  ReadResult read_bytes(OpenFile& file, std::int64_t count, char* destination);
  Transfer write_bytes(OpenFile& file, const char* bytes, std::int64_t count);
  std::int64_t position(const OpenFile& file) const { return file.position; }
  bool set_position(OpenFile& file, std::int64_t offset);
  std::optional<std::int64_t> file_size(const OpenFile& file) const;

  // The bytes that the next reads would give without a system call, and a move past `count` of
  // them: the same as `count` one-byte reads that each gave one of those bytes.
  TextView bytes_at_hand(const OpenFile& file) const;
  void skip_at_hand(OpenFile& file, std::size_t count);

  // For tests of entry reuse: how many entries the table holds, and which one a number has.
  std::size_t entry_count() const { return entries_.size(); }
  std::optional<std::size_t> entry_index(FileNumber number) const;

 private:
  void open(TextView name, FileNumber number, FileMode mode);
  bool open_port(OpenFile& file, const SerialName& port, bool for_reading);
  bool open_disk_file(OpenFile& file, TextView name, bool for_reading);
  void first_byte_step(OpenFile& file);
  std::size_t take_entry();
  void release_entry(std::size_t index);
  void close_entry(std::size_t index);
  ReadResult read_regular(OpenFile& file, std::int64_t count, char* destination);
  ReadResult read_device(OpenFile& file, std::int64_t count, char* destination);

  Text serial_device_prefix_;
  std::vector<std::int32_t> numbers_;  // numbers_[n]: the entry index bound to n, or -1
  std::deque<OpenFile> entries_;  // a deque keeps entries in place as it grows
  std::vector<std::size_t> released_;
};

}  // namespace console
