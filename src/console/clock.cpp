/*
 * Reads the monotonic clock as one nanosecond count, and sleeps whole milliseconds.
 */
#include "console/clock.h"

#include <time.h>

#include <cerrno>

namespace console {

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleep_ms(std::int64_t ms) {
  if (ms <= 0) return;
  timespec length{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  // nanosleep writes the time still left back into length, so a retry after a signal sleeps only
  // the rest.
  while (nanosleep(&length, &length) != 0 && errno == EINTR) {
  }
}

}  // namespace console
