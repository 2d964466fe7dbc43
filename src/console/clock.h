#pragma once

#include <cstdint>

namespace console {

// Real elapsed time in nanoseconds from a clock that never goes back or wraps.
std::int64_t monotonic_ns();
// Sleeps the whole length even when a signal interrupts it.
void sleep_ms(std::int64_t ms);

}  // namespace console
