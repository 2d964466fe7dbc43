#pragma once

namespace console {

// The audio libraries write their complaints to standard error, where they would land on the
// board's console: a missing sound card, a sound server that cannot be reached, a home folder or
// a database they cannot use. Called before the audio output is opened, this sends them nowhere,
// at their source; standard error itself stays open.
void silence_audio_library_chatter();

}  // namespace console
