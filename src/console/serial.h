#pragma once

#include <cstddef>
#include <cstdint>

#include "console/gather.h"
#include "text.h"

namespace console {

// A port's line settings as its option list gives them; stop bits are in tenths (10, 15, 20).
struct SerialSettings {
  std::int32_t speed = 300;
  char parity = 'E';  // N, E, O, S or M
  std::uint8_t data_bits = 7;
  std::uint8_t stop_bits = 10;
  bool binary = true;  // ASC turns it off
  bool line_feed = false;  // LF
  bool rts_off = false;  // RS: the RTS line is not driven
  std::uint32_t cd = 0;
  std::uint32_t cs = 1000;  // ms a write may take; 0: no limit
  std::uint32_t ds = 1000;  // ms a read may wait; 0: what has arrived
  std::uint32_t op = 0;
};

// What a file name says about serial ports: "COMn:options" is a port, a name of that form that
// cannot be one is bad (64), and every other name is for the disk.
struct SerialName {
  enum class Kind { not_a_port, bad, port };
  Kind kind = Kind::not_a_port;
  std::uint8_t port_number = 0;  // 1 to 255
  SerialSettings settings{};
};

SerialName parse_serial_name(TextView name);

// The device of a port: the folder and prefix (normally "/dev/ttyS") and the port number less one.
Text serial_device_path(const Text& device_prefix, std::uint8_t port_number);

// Opens the device and sets it up in raw mode; -1 when it cannot be opened or set up (the
// descriptor is closed then). The descriptor is non-blocking: the time-outs are kept by poll.
int open_serial_port(const Text& device, const SerialSettings& settings, bool for_reading);

// The bytes moved and, when a call failed, its errno (0 otherwise).
struct DeviceTransfer {
  std::size_t count = 0;
  int error = 0;
};

// Waits at most `ds` ms for all `count` bytes; with ds 0 takes only what has arrived.
DeviceTransfer read_serial_port(int fd, char* destination, std::size_t count, std::uint32_t ds);
// Gives up once `cs` ms have passed without all bytes of the request gone out; cs 0 waits as long
// as it takes.
DeviceTransfer write_serial_port(int fd, GatherList& request, std::uint32_t cs);

}  // namespace console
