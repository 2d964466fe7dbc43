#pragma once

namespace console {

// Opens the default playback device once, waiting a bounded time for it: a frozen sound server
// would hold the start for good. Without a device, or without a thread to open it on, every beep
// is silent and instant, and so it is once the device has stopped.
void start_audio();
// The 900 Hz beep; returns when the audio thread has taken its tone.
void beep();
// Drops what is still queued and closes the device, waiting for that a short time only, so that
// the run ends soon after its last input whatever the sound server does.
void stop_audio();

}  // namespace console
