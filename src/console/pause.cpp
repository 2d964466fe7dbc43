#include "console/pause.h"

#include "console/clock.h"

namespace console {
namespace {

constexpr double longest_pause_seconds = 2147483.647;
constexpr std::int64_t pause_step_ms = 9;
constexpr std::int64_t last_sleep_below_ms = 10;

// Whole milliseconds counted from the pause's own start, so that the first reading is exactly 0
// and a pause never ends short by a fraction of a millisecond.
class SystemClock final : public PauseClock {
 public:
  std::int64_t now_ms() override { return (monotonic_ns() - origin_ns_) / 1'000'000; }
  void sleep_ms(std::int64_t ms) override { console::sleep_ms(ms); }

 private:
  const std::int64_t origin_ns_ = monotonic_ns();
};

}  // namespace

void pause_seconds(double seconds, StepEndCheck step_end_check, PauseClock& clock) {
  std::int64_t start = clock.now_ms();
  if (error_pending()) return;
  // Written so that NaN is refused as well.
  if (!(seconds >= 0 && seconds <= longest_pause_seconds)) {
    raise_error_code(illegal_function_call);
    return;
  }
  const double limit = 1000 * seconds;
  std::int64_t previous = start;
  for (;;) {
    const std::int64_t now = clock.now_ms();
    const std::int64_t elapsed = now - start;
    // A clock that went back keeps what was counted up to the reading before.
    if (elapsed < 0) start = now - (previous - start);
    previous = now;
    if (elapsed >= limit) return;
    std::int64_t remainder = static_cast<std::int64_t>(limit - static_cast<double>(elapsed));
    if (remainder == 0) remainder = 1;
    if (remainder < last_sleep_below_ms) {
      clock.sleep_ms(remainder);
      return;
    }
    clock.sleep_ms(pause_step_ms);
    step_end_check(0);
  }
}

void pause_seconds(double seconds, StepEndCheck step_end_check) {
  SystemClock clock;
  pause_seconds(seconds, step_end_check, clock);
}

}  // namespace console
