#pragma once

// The platform's side of a port's line settings, apart from serial.h so that no interface
// carries termios; tests check the mode built, since a pseudo-terminal would not show it.

#include <termios.h>

#include "console/serial.h"

namespace console {

// Raw mode with the settings' line; false for a speed that the system cannot set.
bool set_line_mode(termios& mode, const SerialSettings& settings);

}  // namespace console
