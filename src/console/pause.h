#pragma once

#include <cstdint>

#include "error/error_state.h"

namespace console {

// Where a pause reads the time and sleeps; tests hand in a clock of their own.
class PauseClock {
 public:
  virtual std::int64_t now_ms() = 0;
  virtual void sleep_ms(std::int64_t ms) = 0;

 protected:
  ~PauseClock() = default;
};

// Waits the whole length, running the step-end check between its short sleeps.
using StepEndCheck = void (*)(StepLine);
void pause_seconds(double seconds, StepEndCheck step_end_check);
// The same on a clock of the caller's.
void pause_seconds(double seconds, StepEndCheck step_end_check, PauseClock& clock);

}  // namespace console
