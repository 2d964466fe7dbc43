#include "console/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "console/gather.h"
#include "console/large_text.h"
#include "console/serial.h"
#include "error/error_state.h"

namespace console {
namespace {

// The most one read is asked to move; Linux moves at most a little under 2 GiB anyway, and says
// so in a short count, which a write request goes on after.
constexpr std::int64_t largest_call = 1 << 30;
// A long run is read in steps that stay in the processor's cache while they are searched.
constexpr std::size_t straight_read = 256 << 10;

bool is_screen_name(TextView name) {
  if (name.size() < 5 || name[4] != ':') return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char letter = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    if (letter != "SCRN"[i]) return false;
  }
  return true;
}

// The name as the system takes it: up to its first NUL, with backslashes as separators.
Text system_path(TextView name) {
  Text path(name.substr(0, name.find('\0')));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool folder_missing(const Text& path) {
  if (path.empty()) return true;  // a name that names nothing is a path that is not there
  const std::size_t slash = path.rfind('/');
  if (slash == Text::npos) return false;  // the working folder is there
  const Text folder = slash == 0 ? Text("/") : path.substr(0, slash);
  struct stat status {};
  return stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode);
}

ErrorCode open_error(int error, const Text& path, bool creating) {
  switch (error) {
    case ENOENT: return creating || folder_missing(path) ? path_not_found : file_not_found;
    case ENOTDIR: return path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EISDIR: return permission_denied;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return device_unavailable;
    default: return file_not_found;
  }
}

Transfer refusal(int error) { return error == EACCES || error == EPERM ? Transfer::denied : Transfer::failed; }

// Reads at the position. A read can fail for one bad byte far into what it asks for, so a
// failing read is asked again for less, down to a single byte: the bytes before the bad one
// come, and the failure comes where one-byte reads would meet it.
ssize_t read_at(int fd, char* into, std::size_t size, std::int64_t position) {
  for (;;) {
    ssize_t got;
    do got = pread(fd, into, size, position);
    while (got < 0 && errno == EINTR);
    if (got >= 0 || size <= 1) return got;
    size /= 2;
  }
}

// The length of the run before the first of the stop bytes: the whole view when none is in it.
std::size_t first_of(TextView bytes, TextView stops) {
  std::size_t run = bytes.size();
  for (char stop : stops) {
    if (run == 0) break;  // an empty view may have no data at all
    if (const void* found = std::memchr(bytes.data(), stop, run)) {
      run = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    }
  }
  return run;
}

// No open waits: a FIFO without a peer refuses at once instead of holding the board, and the
// transfers then block as usual.
int open_without_waiting(const char* path, int flags, mode_t permissions = 0) {
  int fd;
  do fd = ::open(path, flags | O_NONBLOCK, permissions);
  while (fd < 0 && errno == EINTR);
  const int status_flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (status_flags >= 0) fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FileTable::FileTable(Text serial_device_prefix) : serial_device_prefix_(std::move(serial_device_prefix)) {}

FileTable::~FileTable() {
  for (const OpenFile& file : entries_) {
    if (file.open_) ::close(file.handle_);
  }
}

void FileTable::open_for_writing(TextView name, FileNumber number) { open(name, number, FileMode::writing); }
void FileTable::open_for_reading(TextView name, FileNumber number) { open(name, number, FileMode::reading); }

void FileTable::open(TextView name, FileNumber number, FileMode mode) {
  if (error_pending()) return;
  if (number < 1 || number > highest_number) return raise_error_code(bad_file_name_or_number);
  if (look_up(number) != nullptr) return raise_error_code(file_already_open);
  const std::size_t index = take_entry();
  OpenFile& file = entries_[index];
  const bool for_reading = mode == FileMode::reading;
  if (is_screen_name(name)) {
    file.screen_ = true;
  } else {
    (for_reading ? file.read_access_ : file.write_access_) = true;
    file.position_ = 0;
    const SerialName port = parse_serial_name(name);
    const bool opened = port.kind == SerialName::Kind::not_a_port ? open_disk_file(file, name, for_reading)
                                                                  : open_port(file, port, for_reading);
    if (!opened) return release_entry(index);
  }
  numbers_[static_cast<std::size_t>(number)] = static_cast<std::int32_t>(index);
  file.number_ = number;
  file.mode_ = mode;
  if (for_reading) first_byte_step(file);
}

bool FileTable::open_port(OpenFile& file, const SerialName& port, bool for_reading) {
  if (port.kind == SerialName::Kind::bad) {
    raise_error_code(bad_file_name);
    return false;
  }
  const int fd =
      open_serial_port(serial_device_path(serial_device_prefix_, port.port_number), port.settings, for_reading);
  if (fd < 0) {
    raise_error_code(device_unavailable);
    return false;
  }
  file.handle_ = fd;
  file.open_ = true;
  file.port_number_ = port.port_number;
  file.write_limit_ms_ = port.settings.cs;
  file.read_limit_ms_ = port.settings.ds;
  return true;
}

bool FileTable::open_disk_file(OpenFile& file, TextView name, bool for_reading) {
  const Text path = system_path(name);
  bool creating = false;
  int fd;
  if (for_reading) {
    fd = open_without_waiting(path.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    // Open or create, and empty only a file that has bytes: a failed emptying keeps them.
    fd = open_without_waiting(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    creating = fd < 0;
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && status.st_size > 0) {
      ::close(fd);
      fd = open_without_waiting(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
  }
  if (fd < 0) {
    raise_error_code(open_error(errno, path, creating));
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(fd);
    raise_error_code(permission_denied);
    return false;
  }
  file.handle_ = fd;
  file.open_ = true;
  file.seekable_ = S_ISREG(status.st_mode);
  return true;
}

// Reading starts with one byte read and given back, so a file that cannot be read fails at its
// open; an empty file is not read at all.
void FileTable::first_byte_step(OpenFile& file) {
  const std::optional<std::int64_t> size = file_size(file);
  if (size == 0) return;
  char byte = 0;
  const ReadResult read = read_bytes(file, 1, &byte);
  if (read.outcome == Transfer::denied) return raise_error_code(permission_denied);
  if (read.outcome != Transfer::complete) return raise_error_code(path_file_access_error);
  (void)set_position(file, 0);
}

void FileTable::close(FileNumber number) {
  if (error_pending()) return;
  if (look_up(number) == nullptr) return;
  close_entry(static_cast<std::size_t>(numbers_[static_cast<std::size_t>(number)]));
}

void FileTable::close_all() {
  if (error_pending()) return;
  for (std::size_t number = 1; number < numbers_.size(); ++number) {
    if (numbers_[number] >= 0) close_entry(static_cast<std::size_t>(numbers_[number]));
  }
}

OpenFile* FileTable::look_up(FileNumber number) {
  if (number < 1 || number > highest_number) return nullptr;
  const auto cell = static_cast<std::size_t>(number);
  if (numbers_.size() <= cell) numbers_.resize(cell + 1, -1);
  return numbers_[cell] < 0 ? nullptr : &entries_[static_cast<std::size_t>(numbers_[cell])];
}

std::size_t FileTable::take_entry() {
  std::size_t index = entries_.size();
  if (released_.empty()) {
    entries_.emplace_back();
  } else {
    index = released_.back();
    released_.pop_back();
  }
  entries_[index] = OpenFile{};
  return index;
}

void FileTable::release_entry(std::size_t index) {
  OpenFile& file = entries_[index];
  if (file.number_ > 0) numbers_[static_cast<std::size_t>(file.number_)] = -1;
  file = OpenFile{};
  released_.push_back(index);
}

void FileTable::close_entry(std::size_t index) {
  const int handle = entries_[index].open_ ? entries_[index].handle_ : -1;
  release_entry(index);
  if (handle >= 0) ::close(handle);
}

ReadResult FileTable::read_bytes(OpenFile& file, std::int64_t count, char* destination) {
  if (!file.in_use() || !file.read_access_ || count < 0) return {Transfer::refused, 0};
  ReadResult result = file.seekable_ ? read_regular(file, count, destination) : read_device(file, count, destination);
  if (result.outcome == Transfer::cut_short) {
    std::memset(destination + result.count, 0, static_cast<std::size_t>(count - result.count));
  }
  return result;
}

ReadResult FileTable::read_regular(OpenFile& file, std::int64_t count, char* destination) {
  ReadResult result{Transfer::complete, 0};
  while (result.count < count) {
    const std::int64_t wanted = count - result.count;
    const TextView ahead = bytes_at_hand(file);
    if (!ahead.empty()) {
      const auto taken = static_cast<std::size_t>(std::min<std::int64_t>(wanted, std::ssize(ahead)));
      std::memcpy(destination + result.count, ahead.data(), taken);
      file.position_ += static_cast<std::int64_t>(taken);
      result.count += static_cast<std::int64_t>(taken);
      continue;
    }
    if (wanted < static_cast<std::int64_t>(read_ahead)) {
      const Transfer filled = fill_read_ahead(file);
      if (filled != Transfer::complete) return {filled, result.count};
      continue;
    }
    // A long request goes straight to the caller's bytes.
    const ssize_t got = read_at(file.handle_, destination + result.count,
                                static_cast<std::size_t>(std::min(wanted, largest_call)), file.position_);
    if (got < 0) return {refusal(errno), result.count};
    if (got == 0) return {Transfer::cut_short, result.count};
    file.position_ += got;
    result.count += got;
  }
  return result;
}

Transfer FileTable::fill_read_ahead(OpenFile& file) {
  file.cache_.resize(read_ahead);
  const ssize_t got = read_at(file.handle_, file.cache_.data(), read_ahead, file.position_);
  const int error = errno;
  file.cache_.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  file.cache_start_ = file.position_;
  if (got < 0) return refusal(error);
  return got == 0 ? Transfer::cut_short : Transfer::complete;
}

ReadResult FileTable::read_device(OpenFile& file, std::int64_t count, char* destination) {
  // Bytes read before and moved back over come first; only the rest is asked of the device.
  ReadResult result{Transfer::complete, 0};
  const TextView ahead = bytes_at_hand(file);
  const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(count, std::ssize(ahead)));
  if (kept > 0) std::memcpy(destination, ahead.data(), kept);  // an empty view may have no data at all
  file.position_ += static_cast<std::int64_t>(kept);
  result.count = static_cast<std::int64_t>(kept);
  if (result.count == count) return result;

  char* const into = destination + result.count;
  const auto asked = static_cast<std::size_t>(std::min(count - result.count, largest_call));
  DeviceTransfer transfer;
  if (file.is_serial_port()) {
    transfer = read_serial_port(file.handle_, into, asked, file.read_limit_ms_);
  } else {
    ssize_t got;
    do got = read(file.handle_, into, asked);
    while (got < 0 && errno == EINTR);
    if (got < 0)
      transfer.error = errno;
    else
      transfer.count = static_cast<std::size_t>(got);
  }
  if (transfer.count > 0) {
    const std::size_t keep = std::min(transfer.count, read_ahead);
    file.cache_.assign(into + transfer.count - keep, keep);
    file.cache_start_ = file.position_ + static_cast<std::int64_t>(transfer.count - keep);
  }
  file.position_ += static_cast<std::int64_t>(transfer.count);
  result.count += static_cast<std::int64_t>(transfer.count);
  if (transfer.error != 0)
    result.outcome = refusal(transfer.error);
  else if (result.count < count)
    result.outcome = Transfer::cut_short;
  return result;
}

Transfer FileTable::write_bytes(OpenFile& file, const char* bytes, std::int64_t count) {
  if (count < 0) return Transfer::refused;
  return write_bytes(file, {TextView(bytes, static_cast<std::size_t>(count))});
}

Transfer FileTable::write_bytes(OpenFile& file, std::initializer_list<TextView> parts) {
  if (!file.in_use() || !file.write_access_) return Transfer::refused;
  GatherList request(parts);
  std::int64_t done = 0;
  int error = 0;
  if (file.is_serial_port()) {
    const DeviceTransfer transfer = write_serial_port(file.handle_, request, file.write_limit_ms_);
    done = static_cast<std::int64_t>(transfer.count);
    error = transfer.error;
  } else {
    while (!request.empty()) {
      const ssize_t went = file.seekable_
                               ? pwritev(file.handle_, request.parts(), request.count(), file.position_ + done)
                               : writev(file.handle_, request.parts(), request.count());
      if (went < 0 && errno == EINTR) continue;
      if (went < 0) error = errno;
      if (went <= 0) break;
      done += went;
      request.skip(static_cast<std::size_t>(went));
    }
  }
  file.position_ += done;
  if (error != 0) return refusal(error);
  return request.empty() ? Transfer::complete : Transfer::cut_short;
}

bool FileTable::set_position(OpenFile& file, std::int64_t offset) {
  if (offset < 0 || !file.open_) return false;
  if (file.seekable_) {
    if (lseek(file.handle_, offset, SEEK_SET) < 0) return false;
    file.position_ = offset;
    return true;
  }
  // A handle that cannot seek can go back only over the bytes it has kept.
  if (offset < file.cache_start_ || offset > file.cache_start_ + std::ssize(file.cache_)) return false;
  file.position_ = offset;
  return true;
}

std::optional<std::int64_t> FileTable::file_size(const OpenFile& file) const {
  struct stat status {};
  if (!file.open_ || fstat(file.handle_, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status.st_size;
}

TextView FileTable::bytes_at_hand(const OpenFile& file) const {
  const std::int64_t offset = file.position_ - file.cache_start_;
  if (offset < 0 || offset >= std::ssize(file.cache_)) return {};
  return TextView(file.cache_).substr(static_cast<std::size_t>(offset));
}

Take FileTable::take_until(OpenFile& file, TextView stops, Text* sink) {
  if (!file.in_use() || !file.read_access_) return {Transfer::refused};
  if (file.seekable_) return take_from_regular(file, stops, sink);
  // Anything but a regular file is read a byte at a time, as the reader asks: reading ahead
  // would wait for bytes that a port or a pipe may never send.
  for (;;) {
    char byte = 0;
    const ReadResult read = read_device(file, 1, &byte);
    if (read.outcome != Transfer::complete) return {read.outcome};
    if (stops.find(byte) != TextView::npos) return {Transfer::complete, byte};
    if (sink != nullptr) sink->push_back(byte);
  }
}

Take FileTable::take_from_regular(OpenFile& file, TextView stops, Text* sink) {
  for (bool read_ahead_used = false;; read_ahead_used = true) {
    const TextView ahead = bytes_at_hand(file);
    const std::size_t run = first_of(ahead, stops);
    if (sink != nullptr) sink->append(ahead.data(), run);
    file.position_ += static_cast<std::int64_t>(run);
    if (run < ahead.size()) {
      file.position_ += 1;
      return {Transfer::complete, ahead[run]};
    }
    // A run longer than the read-ahead is read on straight into the sink.
    if (sink != nullptr && read_ahead_used) return take_straight_into(file, stops, *sink);
    const Transfer filled = fill_read_ahead(file);
    if (filled != Transfer::complete) return {filled};
  }
}

Take FileTable::take_straight_into(OpenFile& file, TextView stops, Text& sink) {
  // Room for the rest of the file at once saves copying a long run as it grows. It is only a
  // hint, since a short run of a huge file needs none of it.
  const std::optional<std::int64_t> size = file_size(file);
  const bool rest_reserved = size && *size > file.position_ && storage_granted([&] {
                               reserve_text(sink, sink.size() + static_cast<std::size_t>(*size - file.position_));
                             });
  for (;;) {
    const std::size_t kept = sink.size();
    const std::size_t room = sink.capacity() - kept;
    if (room == 0 || (room < read_ahead && !rest_reserved)) {
      reserve_text(sink, std::max(2 * sink.capacity(), kept + read_ahead));
    }
    // Each read asks for as much as the run has had so far, so that the bytes fetched past its
    // stop cost at most as much again, however large the file.
    const std::size_t wanted = std::min({sink.capacity() - kept, std::max(kept, read_ahead), straight_read});
    ssize_t got = 0;
    int error = 0;
    std::size_t run = 0;
    char stop = '\0';
    // The bytes go straight into the sink's storage, which need not be cleared before.
    sink.resize_and_overwrite(kept + wanted, [&](char* bytes, std::size_t) {
      got = read_at(file.handle_, bytes + kept, wanted, file.position_);
      error = errno;
      const TextView fetched(bytes + kept, got > 0 ? static_cast<std::size_t>(got) : 0);
      run = first_of(fetched, stops);
      if (run < fetched.size()) stop = fetched[run];
      return kept + run;
    });
    file.position_ += static_cast<std::int64_t>(run);
    if (got < 0) return {refusal(error)};
    if (got == 0) return {Transfer::cut_short};
    if (run < static_cast<std::size_t>(got)) {
      file.position_ += 1;
      return {Transfer::complete, stop};
    }
  }
}

}  // namespace console
