// The serial-port name parser over arbitrary names: no crash, and every port it accepts has
// settings that the line set-up can take.

#include <termios.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/serial.h"
#include "console/serial_line_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TextView name(reinterpret_cast<const char*>(data), size);
  const console::SerialName parsed = console::parse_serial_name(name);
  if (parsed.kind == console::SerialName::Kind::not_a_port) return 0;
  // Only a name of the port form is judged as one.
  if (size < 4 || std::toupper(data[0]) != 'C' || std::toupper(data[1]) != 'O' || std::toupper(data[2]) != 'M') {
    std::abort();
  }
  if (parsed.kind == console::SerialName::Kind::bad) return 0;
  const console::SerialSettings& line = parsed.settings;
  if (parsed.port_number < 1) std::abort();
  if (line.data_bits < 5 || line.data_bits > 8) std::abort();
  if (TextView("NEOSM").find(line.parity) == TextView::npos) std::abort();
  if (line.stop_bits != 10 && line.stop_bits != 15 && line.stop_bits != 20) std::abort();
  termios mode{};
  (void)console::set_line_mode(mode, line);
  return 0;
}
