#pragma once

#include "error/error_state.h"
#include "text.h"

namespace board {

// The description of a code for its box; "Unprintable error" for every code without one.
TextView error_description(ErrorCode code);

}  // namespace board
