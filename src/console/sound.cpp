// The beep on the audio library: an engine on the default playback device, and one sound that
// pulls the queued tones through a data source of its own, silence whenever nothing is queued.

#include "console/sound.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "console/audio_library_chatter.h"
#include "console/clock.h"
#include "console/tone.h"
#include "error/error_state.h"
#include "miniaudio.h"

namespace console {
namespace {

constexpr double beep_frequency = 900;
constexpr double beep_seconds = 5 / 18.2;  // five ticks of 1/18.2 s
static_assert(beep_seconds == 0.27472527472527475);
constexpr double beep_volume = 1.0;

struct ToneStream;

// What the library sees as the data source; the stream is reached from it.
struct ToneSource {
  ma_data_source_base base;
  ToneStream* stream;
};

struct ToneStream {
  ToneSource source{};
  ma_engine* engine = nullptr;
  ma_sound sound{};
  ma_uint32 rate = 0;
  ToneQueue queue;
};

struct AudioOutput {
  bool available = false;
  bool failed = false;
  bool opened = false;  // by the thread that opens it
  // The device has taken nothing for a long while: it has stopped for good, as when its sound
  // server has gone, and its backend may never return from a call again.
  bool lost = false;
  StallWatch stall_watch{1000};
  // Told by the library on its own thread; a device that starts again is told too.
  std::atomic<bool> stopped{false};
  ma_uint32 rate = 0;
  ma_resource_manager resource_manager;
  ma_engine engine;
  ToneStream* tone_stream = nullptr;
};

AudioOutput audio;

ToneStream& stream_of(ma_data_source* source) { return *static_cast<ToneSource*>(source)->stream; }

// On the audio thread.
ma_result read_tone_frames(ma_data_source* source, void* output, ma_uint64 frame_count, ma_uint64* frames_read) {
  const ma_uint64 read = stream_of(source).queue.read_tone_frames(static_cast<float*>(output), frame_count);
  if (frames_read != nullptr) *frames_read = read;
  return MA_SUCCESS;
}

ma_result seek_tone_frames(ma_data_source*, ma_uint64) { return MA_SUCCESS; }

ma_result tone_format(ma_data_source* source, ma_format* format, ma_uint32* channels, ma_uint32* rate,
                      ma_channel* channel_map, size_t channel_map_room) {
  *format = ma_format_f32;
  *channels = 2;
  *rate = stream_of(source).rate;
  if (channel_map != nullptr) {
    ma_channel_map_init_standard(ma_standard_channel_map_default, channel_map, channel_map_room, 2);
  }
  return MA_SUCCESS;
}

ma_data_source_vtable tone_vtable = {read_tone_frames, seek_tone_frames, tone_format, nullptr, nullptr, nullptr, 0};

void follow_device_state(const ma_device_notification* notification) {
  if (notification->type == ma_device_notification_type_stopped) audio.stopped.store(true);
  if (notification->type == ma_device_notification_type_started) audio.stopped.store(false);
}

void destroy_tone_stream(ToneStream* stream, bool sound_made) {
  if (sound_made) {
    ma_sound_stop(&stream->sound);
    ma_sound_uninit(&stream->sound);
  }
  ma_data_source_uninit(&stream->source.base);
  delete stream;
}

ToneStream* create_tone_stream() {
  ToneStream* stream = nullptr;
  if (!storage_granted([&] { stream = new ToneStream; })) return nullptr;
  stream->source.stream = stream;
  stream->engine = &audio.engine;
  stream->rate = audio.rate;

  ma_data_source_config source_config = ma_data_source_config_init();
  source_config.vtable = &tone_vtable;
  if (ma_data_source_init(&source_config, &stream->source.base) != MA_SUCCESS) {
    delete stream;
    return nullptr;
  }
  const ma_uint32 flags = MA_SOUND_FLAG_NO_PITCH | MA_SOUND_FLAG_NO_SPATIALIZATION;
  if (ma_sound_init_from_data_source(stream->engine, &stream->source.base, flags, nullptr, &stream->sound) !=
      MA_SUCCESS) {
    destroy_tone_stream(stream, false);
    return nullptr;
  }
  if (ma_sound_start(&stream->sound) != MA_SUCCESS) {
    destroy_tone_stream(stream, true);
    return nullptr;
  }
  return stream;
}

bool output_lost(ToneStream& stream) {
  if (!audio.lost) {
    audio.lost = audio.stall_watch.stalled(stream.queue.queued_frames(), stream.queue.frames_taken(),
                                           monotonic_ns() / 1'000'000);
  }
  return audio.lost;
}

void queue_tone(ToneStream& stream, std::optional<ToneBuffer> tone, bool wait) {
  if (!tone || output_lost(stream)) return;
  const bool queued = stream.queue.append_tone(tone->data(), tone->size());
  tone.reset();
  if (!queued || !wait) return;
  sleep_ms(static_cast<std::int64_t>(tone_wait_ms(stream.queue.queued_frames(), stream.rate)));
  output_lost(stream);
}

void open_output() {
  // The board loads no sound files, so the manager needs no job threads of its own.
  ma_resource_manager_config manager_config = ma_resource_manager_config_init();
  manager_config.jobThreadCount = 0;
  manager_config.flags = MA_RESOURCE_MANAGER_FLAG_NO_THREADING;
  if (ma_resource_manager_init(&manager_config, &audio.resource_manager) != MA_SUCCESS) return;
  ma_engine_config engine_config = ma_engine_config_init();
  engine_config.pResourceManager = &audio.resource_manager;
  engine_config.notificationCallback = follow_device_state;
  if (ma_engine_init(&engine_config, &audio.engine) != MA_SUCCESS) {
    ma_resource_manager_uninit(&audio.resource_manager);
    return;
  }
  audio.rate = ma_engine_get_sample_rate(&audio.engine);
  audio.opened = true;
}

void close_output() {
  if (audio.tone_stream != nullptr) {
    destroy_tone_stream(audio.tone_stream, true);
    audio.tone_stream = nullptr;
  }
  ma_engine_uninit(&audio.engine);
  ma_resource_manager_uninit(&audio.resource_manager);
}

// A backend can hang in a call on a sound server that is frozen or gone, so the device is opened
// and closed on a thread of its own, waited for at most `limit`: true when the work was done in
// time. Work that is late is left to itself: the run goes on without sound, and the end of the
// process releases the device. Without a thread the work is not done at all, since its time
// could not be bounded.
bool done_within(std::chrono::milliseconds limit, void (*work)()) {
  std::future<void> done;
  const bool started = storage_granted([&] {
    auto finished = std::make_shared<std::promise<void>>();
    done = finished->get_future();
    try {
      std::thread([finished, work] {
        work();
        finished->set_value();
      }).detach();
    } catch (const std::system_error&) {  // the system has no thread to give
      done = {};
    }
  });
  return started && done.valid() && done.wait_for(limit) == std::future_status::ready;
}

constexpr std::chrono::milliseconds longest_open{2000};
// A healthy server closes in 15 to 45 ms. The run must end within a quarter second of its last
// input, and the last key may already have waited 100 ms for the rest of its bytes.
constexpr std::chrono::milliseconds longest_close{100};

}  // namespace

void start_audio() {
  if (audio.available || audio.failed) return;
  silence_audio_library_chatter();
  audio.available = done_within(longest_open, open_output) && audio.opened;
  audio.failed = !audio.available;
}

void beep() {
  // An output that has stopped takes no tone, so a beep returns at once, as without a device.
  if (!audio.available || audio.lost || audio.stopped.load() || error_pending()) return;
  if (audio.tone_stream == nullptr) {
    audio.tone_stream = create_tone_stream();
    if (audio.tone_stream == nullptr) return;
  }
  queue_tone(*audio.tone_stream, make_tone(beep_frequency, beep_seconds, beep_volume, audio.rate), true);
}

void stop_audio() {
  if (!audio.available) return;
  audio.available = false;
  if (audio.lost) return;  // its backend would not come back from the close
  done_within(longest_close, close_output);
}

}  // namespace console
