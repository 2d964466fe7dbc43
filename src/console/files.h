#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <vector>

#include "text.h"

namespace console {

struct SerialName;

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

// What a take came to: complete once a stop byte was read, which is `stop`; cut short at the
// end of the data; otherwise the read that failed.
struct Take {
  Transfer outcome = Transfer::refused;
  char stop = 0;
};

// What stands behind a file number: a disk file, a serial port, or the screen. Only the file
// table changes it.
class OpenFile {
 public:
  FileMode mode() const { return mode_; }
  bool has_read_access() const { return read_access_; }
  bool has_write_access() const { return write_access_; }
  bool is_screen() const { return screen_; }

 private:
  friend class FileTable;

  bool in_use() const { return open_ || screen_; }
  bool is_serial_port() const { return !screen_ && port_number_ != 0; }

  bool open_ = false;  // a disk file or a port has been opened; never set for the screen
  bool read_access_ = false;
  bool write_access_ = false;
  bool screen_ = false;
  FileMode mode_ = FileMode::none;
  FileNumber number_ = 0;  // 0 while no number is bound to it
  std::int64_t position_ = 0;
  int handle_ = -1;
  std::uint8_t port_number_ = 0;  // 1 to 255 for a serial port
  std::uint32_t write_limit_ms_ = 0;  // a port's CS and DS time-outs
  std::uint32_t read_limit_ms_ = 0;

  // A regular file reads ahead from any position. Any other handle cannot go back, so it keeps
  // the bytes of its last read to serve a move back within them; it never reads ahead.
  bool seekable_ = false;
  Text cache_;
  std::int64_t cache_start_ = 0;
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
  // How far a regular file is read ahead for short reads; a long run reads on in larger steps.
  static constexpr std::size_t read_ahead = 64 * 1024;

  void open_for_writing(TextView name, FileNumber number);
  void open_for_reading(TextView name, FileNumber number);
  void close(FileNumber number);
  void close_all();

  // The entry bound to the number, or nullptr when the number is not valid or free. The
  // pointer stays good until that number is closed.
  OpenFile* look_up(FileNumber number);

  ReadResult read_bytes(OpenFile& file, std::int64_t count, char* destination);
  // One write request of the parts in order, as of one run of their bytes; a file of the screen
  // kind takes none.
  Transfer write_bytes(OpenFile& file, std::initializer_list<TextView> parts);
  Transfer write_bytes(OpenFile& file, const char* bytes, std::int64_t count);
  std::int64_t position(const OpenFile& file) const { return file.position_; }
  bool set_position(OpenFile& file, std::int64_t offset);
  std::optional<std::int64_t> file_size(const OpenFile& file) const;

  // Reads up to and with the first byte that is one of `stops`, adding the bytes before it to
  // `sink` (nullptr drops them): what one-byte reads would give, however the bytes are fetched.
  Take take_until(OpenFile& file, TextView stops, Text* sink);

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
  // Reads the read-ahead at the position: complete, cut short at the end of the file, or the
  // refusal of the read (denied or failed).
  Transfer fill_read_ahead(OpenFile& file);
  Take take_from_regular(OpenFile& file, TextView stops, Text* sink);
  Take take_straight_into(OpenFile& file, TextView stops, Text& sink);
  TextView bytes_at_hand(const OpenFile& file) const;

  Text serial_device_prefix_;
  std::vector<std::int32_t> numbers_;  // numbers_[n]: the entry index bound to n, or -1
  std::deque<OpenFile> entries_;  // a deque keeps entries in place as it grows
  std::vector<std::size_t> released_;
};

}  // namespace console
