#pragma once

#include "error/error_state.h"

namespace console {

// Opens the default playback device once; without one every beep is silent and instant.
void start_audio();
// The 900 Hz beep; returns when the audio thread has taken its tone.
void beep();
// Runs the step-end check between its short sleeps.
using StepEndCheck = void (*)(StepLine);
void pause_seconds(double seconds, StepEndCheck step_end_check);
// Drops what is still queued and closes the device.
void stop_audio();

}  // namespace console
