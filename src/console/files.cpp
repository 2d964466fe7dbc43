#include "console/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "error/error_state.h"

namespace console {
namespace {

// The most one system call is asked to move; Linux moves at most a little under 2 GiB anyway.
constexpr std::int64_t largest_call = 1 << 30;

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
    if (file.open) ::close(file.handle);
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
    file.screen = true;
  } else {
    (for_reading ? file.read_access : file.write_access) = true;
    file.position = 0;
    const SerialName port = parse_serial_name(name);
    const bool opened = port.kind == SerialName::Kind::not_a_port ? open_disk_file(file, name, for_reading)
                                                                  : open_port(file, port, for_reading);
    if (!opened) return release_entry(index);
  }
  numbers_[static_cast<std::size_t>(number)] = static_cast<std::int32_t>(index);
  file.number = number;
  file.mode = mode;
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
  file.handle = fd;
  file.open = true;
  file.port_number = port.port_number;
  file.serial = port.settings;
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
  file.handle = fd;
  file.open = true;
  file.seekable = S_ISREG(status.st_mode);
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

std::optional<std::size_t> FileTable::entry_index(FileNumber number) const {
  const auto cell = static_cast<std::size_t>(number);
  if (number < 1 || cell >= numbers_.size() || numbers_[cell] < 0) return std::nullopt;
  return static_cast<std::size_t>(numbers_[cell]);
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
  if (file.number > 0) numbers_[static_cast<std::size_t>(file.number)] = -1;
  file = OpenFile{};
  released_.push_back(index);
}

void FileTable::close_entry(std::size_t index) {
  const int handle = entries_[index].open ? entries_[index].handle : -1;
  release_entry(index);
  if (handle >= 0) ::close(handle);
}

ReadResult FileTable::read_bytes(OpenFile& file, std::int64_t count, char* destination) {
  if (!file.in_use() || !file.read_access || count < 0) return {Transfer::refused, 0};
  ReadResult result = file.seekable ? read_regular(file, count, destination) : read_device(file, count, destination);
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
      file.position += static_cast<std::int64_t>(taken);
      result.count += static_cast<std::int64_t>(taken);
      continue;
    }
    // A long request goes straight to the caller's bytes; a short one fills the read-ahead.
    const bool direct = wanted >= static_cast<std::int64_t>(read_ahead);
    char* const into = direct ? destination + result.count : nullptr;
    if (!direct) file.cache.resize(read_ahead);
    const auto asked = static_cast<std::size_t>(direct ? std::min(wanted, largest_call) : read_ahead);
    ssize_t got;
    do got = pread(file.handle, direct ? into : file.cache.data(), asked, file.position);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      file.cache.clear();
      return {refusal(errno), result.count};
    }
    if (direct) {
      file.position += got;
      result.count += got;
    } else {
      file.cache.resize(static_cast<std::size_t>(got));
      file.cache_start = file.position;
    }
    if (got == 0) return {Transfer::cut_short, result.count};
  }
  return result;
}

ReadResult FileTable::read_device(OpenFile& file, std::int64_t count, char* destination) {
  // Bytes read before and moved back over come first; only the rest is asked of the device.
  ReadResult result{Transfer::complete, 0};
  const TextView ahead = bytes_at_hand(file);
  const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(count, std::ssize(ahead)));
  if (kept > 0) std::memcpy(destination, ahead.data(), kept);  // an empty view may have no data at all
  file.position += static_cast<std::int64_t>(kept);
  result.count = static_cast<std::int64_t>(kept);
  if (result.count == count) return result;

  char* const into = destination + result.count;
  const auto asked = static_cast<std::size_t>(std::min(count - result.count, largest_call));
  DeviceTransfer transfer;
  if (file.is_serial_port()) {
    transfer = read_serial_port(file.handle, into, asked, file.serial.ds);
  } else {
    ssize_t got;
    do got = read(file.handle, into, asked);
    while (got < 0 && errno == EINTR);
    if (got < 0)
      transfer.error = errno;
    else
      transfer.count = static_cast<std::size_t>(got);
  }
  if (transfer.count > 0) {
    const std::size_t keep = std::min(transfer.count, read_ahead);
    file.cache.assign(into + transfer.count - keep, keep);
    file.cache_start = file.position + static_cast<std::int64_t>(transfer.count - keep);
  }
  file.position += static_cast<std::int64_t>(transfer.count);
  result.count += static_cast<std::int64_t>(transfer.count);
  if (transfer.error != 0)
    result.outcome = refusal(transfer.error);
  else if (result.count < count)
    result.outcome = Transfer::cut_short;
  return result;
}

Transfer FileTable::write_bytes(OpenFile& file, const char* bytes, std::int64_t count) {
  if (!file.in_use() || !file.write_access || count < 0) return Transfer::refused;
  std::int64_t done = 0;
  int error = 0;
  if (file.is_serial_port()) {
    const DeviceTransfer transfer =
        write_serial_port(file.handle, bytes, static_cast<std::size_t>(count), file.serial.cs);
    done = static_cast<std::int64_t>(transfer.count);
    error = transfer.error;
  } else {
    while (done < count) {
      const auto asked = static_cast<std::size_t>(std::min(count - done, largest_call));
      const ssize_t went = file.seekable ? pwrite(file.handle, bytes + done, asked, file.position + done)
                                         : write(file.handle, bytes + done, asked);
      if (went < 0 && errno == EINTR) continue;
      if (went < 0) error = errno;
      if (went <= 0) break;
      done += went;
    }
  }
  file.position += done;
  if (error != 0) return refusal(error);
  return done < count ? Transfer::cut_short : Transfer::complete;
}

bool FileTable::set_position(OpenFile& file, std::int64_t offset) {
  if (offset < 0 || !file.open) return false;
  if (file.seekable) {
    if (lseek(file.handle, offset, SEEK_SET) < 0) return false;
    file.position = offset;
    return true;
  }
  // A handle that cannot seek can go back only over the bytes it has kept.
  if (offset < file.cache_start || offset > file.cache_start + std::ssize(file.cache)) return false;
  file.position = offset;
  return true;
}

std::optional<std::int64_t> FileTable::file_size(const OpenFile& file) const {
  struct stat status {};
  if (!file.open || fstat(file.handle, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status.st_size;
}

TextView FileTable::bytes_at_hand(const OpenFile& file) const {
  const std::int64_t offset = file.position - file.cache_start;
  if (offset < 0 || offset >= std::ssize(file.cache)) return {};
  return TextView(file.cache).substr(static_cast<std::size_t>(offset));
}

void FileTable::skip_at_hand(OpenFile& file, std::size_t count) { file.position += static_cast<std::int64_t>(count); }

}  // namespace console
