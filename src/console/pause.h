#pragma once

#include <cstdint>

#include "console/sound.h"

namespace console {

// Where a pause reads the time and sleeps; tests hand in a clock of their own.
class PauseClock {
 public:
  virtual std::int64_t now_ms() = 0;
  virtual void sleep_ms(std::int64_t ms) = 0;

 protected:
  ~PauseClock() = default;
};

void pause_seconds(double seconds, StepEndCheck step_end_check, PauseClock& clock);

}  // namespace console
