/*
 * Parses a COMn:options name into port settings, makes those settings a raw termios mode, and
 * moves bytes through the opened port under time limits. parse_serial_name checks the COM prefix
 * and the port number. parse_option_list then splits the rest at commas into Fields: the first
 * four are taken by position (speed, parity, data bits, stop bits), and later ones as named
 * options, each allowed once. open_serial_port applies the mode to a non-blocking descriptor.
 * read_serial_port and write_serial_port poll that descriptor against one deadline of ds or cs
 * milliseconds, counted from the call.
 */
#include "console/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "console/clock.h"
#include "console/serial_line_mode.h"

namespace console {
namespace {

// Only ASCII letters change, so other bytes never count as letters.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// One field of an option list: up to three letters, then a number without a leading 0.
struct Field {
  Text letters;
  bool has_number = false;
  std::uint64_t number = 0;  // saturates far above every limit
};

// Letters are taken upper-cased while they last, and the rest must be all digits. "ds250" gives
// "DS" with 250. "CS05" fails on its leading zero, "ABCD1" on its four letters and "1A" on its
// non-digit. An empty text is a valid field with no letters and no number.
bool split_field(TextView text, Field& field) {
  std::size_t i = 0;
  for (; i < text.size() && is_letter(upper(text[i])); ++i) field.letters += upper(text[i]);
  if (field.letters.size() > 3) return false;
  const TextView digits = text.substr(i);
  if (!std::all_of(digits.begin(), digits.end(), is_digit)) return false;
  if (digits.empty()) return true;
  if (digits.size() > 1 && digits[0] == '0') return false;
  field.has_number = true;
  // Capping at 2^40 keeps the multiplication from overflowing, and the cap still lies above every
  // limit that a caller checks. A long run of digits is therefore refused instead of wrapping to a
  // small value.
  for (char digit : digits) field.number = std::min<std::uint64_t>(field.number * 10 + (digit - '0'), 1ULL << 40);
  return true;
}

// A name seen before fails, even when both uses agree. The flag options take no number. Giving
// both BIN and ASC fails, in either order.
bool take_named_option(const Field& field, SerialSettings& settings, std::vector<Text>& seen) {
  if (std::find(seen.begin(), seen.end(), field.letters) != seen.end()) return false;
  seen.push_back(field.letters);
  const Text& name = field.letters;
  if (name == "RS" || name == "BIN" || name == "ASC" || name == "TB" || name == "RB" || name == "LF") {
    if (field.has_number) return false;
    if (name == "RS") settings.rts_off = true;
    if (name == "ASC") settings.binary = false;
    if (name == "LF") settings.line_feed = true;
    const bool both_modes = std::find(seen.begin(), seen.end(), "BIN") != seen.end() &&
                            std::find(seen.begin(), seen.end(), "ASC") != seen.end();
    return !both_modes;
  }
  // This is checked before the name is looked up, so a number from 65536 up fails for CD, CS, DS
  // and OP alike.
  if (field.has_number && field.number >= 65536) return false;
  std::uint32_t* const value = name == "CD"   ? &settings.cd
                               : name == "CS" ? &settings.cs
                               : name == "DS" ? &settings.ds
                               : name == "OP" ? &settings.op
                                              : nullptr;
  if (value == nullptr) return false;
  const bool time_out = name == "CS" || name == "DS";  // a time-out given without a number is 1000 ms
  *value = field.has_number ? static_cast<std::uint32_t>(field.number) : time_out ? 1000 : 0;
  return true;
}

// index is 0 to 3 here, so default means stop bits. Stop bits are stored times ten, so that 15 can
// stand for 1.5.
bool take_positional(std::size_t index, const Field& field, SerialSettings& settings) {
  const bool letters_only = field.letters.size() == 1 && !field.has_number;
  const bool number_only = field.letters.empty() && field.has_number;
  switch (index) {
    case 0:
      if (!number_only || field.number == 0 || field.number > std::numeric_limits<std::int32_t>::max()) return false;
      settings.speed = static_cast<std::int32_t>(field.number);
      return true;
    case 1:
      if (!letters_only || Text("NEOSM").find(field.letters[0]) == Text::npos) return false;
      settings.parity = field.letters[0];
      return true;
    case 2:
      if (!number_only || field.number < 5 || field.number > 8) return false;
      settings.data_bits = static_cast<std::uint8_t>(field.number);
      return true;
    default:
      if (!number_only || (field.number != 1 && field.number != 2)) return false;
      settings.stop_bits = static_cast<std::uint8_t>(field.number * 10);
      return true;
  }
}

bool parse_option_list(TextView list, SerialSettings& settings) {
  std::vector<Text> seen;
  bool stop_bits_given = false;
  std::size_t index = 0;
  for (std::size_t start = 0;; ++index) {
    const std::size_t comma = list.find(',', start);
    const TextView text = list.substr(start, comma == TextView::npos ? TextView::npos : comma - start);
    Field field;
    if (!split_field(text, field)) return false;
    // An empty field leaves that setting as it was. In "9600,,7" the parity is untouched, while
    // the data bits become 7.
    if (!text.empty()) {
      if (index < 4 && !take_positional(index, field, settings)) return false;
      if (index >= 4 && !take_named_option(field, settings, seen)) return false;
      if (index == 3) stop_bits_given = true;
    }
    if (comma == TextView::npos) break;
    start = comma + 1;
  }
  // The default is 1 stop bit above 110 baud. At 110 baud or below it is 1.5 for 5 data bits and 2
  // otherwise: "110,N,5" gives 15, "75,N,8" gives 20 and "9600" gives 10.
  if (!stop_bits_given) settings.stop_bits = settings.speed > 110 ? 10 : settings.data_bits == 5 ? 15 : 20;
  return true;
}

// Only the listed rates are accepted. Any other speed makes set_line_mode fail, so the port is not
// opened.
bool speed_constant(std::int32_t speed, speed_t& constant) {
  static const struct {
    std::int32_t rate;
    speed_t constant;
  } rates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& rate : rates) {
    if (rate.rate == speed) {
      constant = rate.constant;
      return true;
    }
  }
  return false;
}

long long now_ms() { return monotonic_ns() / 1'000'000; }

// Never negative, so a passed deadline gives poll 0, a check without waiting, rather than -1,
// which would wait for ever.
int time_left(long long deadline) { return static_cast<int>(std::max(0LL, deadline - now_ms())); }

}  // namespace

SerialName parse_serial_name(TextView name) {
  SerialName result;
  // A name that does not start with COM in any case is returned as it was made, so it keeps the
  // default kind.
  if (name.size() < 4 || upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return result;
  std::size_t colon = 3;
  while (colon < name.size() && is_digit(name[colon])) ++colon;
  // A digit run followed by a colon, not starting with 0, makes this a serial name. From here on
  // it stays bad unless every check below passes: "COM256:" and "COM:" are bad, "COM0:" is no
  // serial name at all.
  if (colon == name.size() || name[colon] != ':' || name[3] == '0') return result;
  result.kind = SerialName::Kind::bad;
  const TextView digits = name.substr(3, colon - 3);
  // More than three digits go straight to 0, so stoi never sees a long run and the name is bad.
  const int port_number = digits.empty() || digits.size() > 3 ? 0 : std::stoi(Text(digits));
  if (port_number < 1 || port_number > 255) return result;
  result.port_number = static_cast<std::uint8_t>(port_number);
  if (!parse_option_list(name.substr(colon + 1), result.settings)) return result;
  result.kind = SerialName::Kind::port;
  return result;
}

// COM1 gets the prefix followed by 0, and COM12 the prefix followed by 11.
Text serial_device_path(const Text& device_prefix, std::uint8_t port_number) {
  return device_prefix + std::to_string(port_number - 1);
}

// An unknown speed returns false before mode is changed. With VMIN and VTIME at 0 a read returns
// at once with whatever is there, so all waiting is done by poll.
bool set_line_mode(termios& mode, const SerialSettings& settings) {
  speed_t speed = B0;
  if (!speed_constant(settings.speed, speed)) return false;
  cfmakeraw(&mode);
  cfsetispeed(&mode, speed);
  cfsetospeed(&mode, speed);
  mode.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  mode.c_cflag |= CLOCAL | CREAD | sizes[settings.data_bits - 5];
  switch (settings.parity) {
    case 'E': mode.c_cflag |= PARENB; break;
    case 'O': mode.c_cflag |= PARENB | PARODD; break;
    case 'S': mode.c_cflag |= PARENB | CMSPAR; break;
    case 'M': mode.c_cflag |= PARENB | CMSPAR | PARODD; break;
    default: break;
  }
  if (settings.parity != 'N') mode.c_iflag |= INPCK;
  if (settings.stop_bits > 10) mode.c_cflag |= CSTOPB;  // 1.5 stop bits are sent as 2
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  return true;
}

int open_serial_port(const Text& device, const SerialSettings& settings, bool for_reading) {
  // O_NONBLOCK lets the transfers below be driven by poll. O_NOCTTY keeps the port from becoming
  // the controlling terminal.
  const int fd = open(device.c_str(), (for_reading ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios mode{};
  // Every failure closes the descriptor, so the caller owns a descriptor only when one is
  // returned.
  if (tcgetattr(fd, &mode) != 0 || !set_line_mode(mode, settings)) {
    close(fd);
    return -1;
  }
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    close(fd);
    return -1;
  }
  // A pseudo-terminal has no modem lines, so the answer is not looked at.
  int rts = TIOCM_RTS;
  (void)ioctl(fd, settings.rts_off ? TIOCMBIC : TIOCMBIS, &rts);
  return fd;
}

// With ds at 0 only the bytes ready now are taken. Otherwise the deadline covers the whole
// transfer: with ds 500 and first bytes after 300 ms, 200 ms are left for the rest. A time-out
// returns a short count with no error.
DeviceTransfer read_serial_port(int fd, char* destination, std::size_t count, std::uint32_t ds) {
  DeviceTransfer transfer;
  const long long deadline = now_ms() + ds;
  while (transfer.count < count) {
    pollfd ready{fd, POLLIN, 0};
    const int events = poll(&ready, 1, ds == 0 ? 0 : time_left(deadline));
    if (events < 0 && errno == EINTR) continue;
    if (events < 0) transfer.error = errno;
    if (events <= 0) break;
    const ssize_t got = read(fd, destination + transfer.count, count - transfer.count);
    if (got > 0) {
      transfer.count += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EAGAIN && errno != EINTR) {
      transfer.error = errno;
      break;
    } else if (ds == 0) {
      break;
    }
  }
  return transfer;
}

// Each writev sends what is left of the request, and each partial write is counted and passed to
// skip. With cs at 0 the loop waits for room without limit. A time-out returns a short count with
// no error.
DeviceTransfer write_serial_port(int fd, GatherList& request, std::uint32_t cs) {
  DeviceTransfer transfer;
  const long long deadline = now_ms() + cs;
  while (!request.empty()) {
    const ssize_t went = writev(fd, request.parts(), request.count());
    if (went > 0) {
      transfer.count += static_cast<std::size_t>(went);
      request.skip(static_cast<std::size_t>(went));
      continue;
    }
    if (went < 0 && errno != EAGAIN && errno != EINTR) {
      transfer.error = errno;
      break;
    }
    pollfd room{fd, POLLOUT, 0};
    const int events = poll(&room, 1, cs == 0 ? -1 : time_left(deadline));
    // An interrupted poll leaves no error, so the loop tries writev again.
    if (events < 0 && errno != EINTR) transfer.error = errno;
    if (events == 0 || transfer.error != 0) break;
  }
  return transfer;
}

}  // namespace console
