#include "console/sound.h"

namespace console {

void start_audio() {}
void beep() {}
void pause_seconds(double, StepEndCheck) {}
void stop_audio() {}

}  // namespace console
