/*
 * Builds the beep's samples and carries them to the audio thread. make_tone makes a triangle wave
 * and trims it at a rising zero crossing. append_tone copies it as stereo frames into the writing
 * half of a ToneQueue. The audio thread pulls frames with read_tone_frames, swapping halves when
 * its own runs dry. tone_wait_ms and StallWatch time the caller's wait and spot an output that
 * stopped taking frames.
 */
#include "console/tone.h"

#include <algorithm>
#include <cstring>

#include "error/error_state.h"

namespace console {

std::optional<ToneBuffer> make_triangle_wave(double frequency, double seconds, double volume, std::uint32_t rate) {
  const double length = rate * seconds;
  // A count that does not fit 32 bits has no memory to go in either.
  if (!(length < 2147483648.0)) return std::nullopt;
  const std::int32_t count = length > 0 ? static_cast<std::int32_t>(length) : 0;
  ToneBuffer samples;
  // No memory for a tone: no sound and no wait.
  if (!storage_granted([&] { samples.resize(static_cast<std::size_t>(count)); })) return std::nullopt;

  // Reduces to 4 x frequency / rate, the phase change per sample: 900 Hz at 48000 gives 0.075, a
  // period of about 53 samples.
  const double step = (frequency * 4 * seconds) / (rate * seconds);
  double phase = 0;
  bool rising = true;
  for (float& sample : samples) {
    sample = static_cast<float>(volume * phase);
    if (rising) {
      phase += step;
      if (phase >= 1) {
        // Overshoot is reflected back, so 0.975 + 0.075 = 1.05 becomes 0.95 and the peak never
        // passes volume.
        phase = 2 - phase;
        rising = false;
      }
    } else {
      phase -= step;
      if (phase <= -1) {
        phase = -2 - phase;
        rising = true;
      }
    }
  }
  return samples;
}

void cut_at_last_rising_zero_crossing(ToneBuffer& samples) {
  // Walks back from the end and keeps samples before k, so the last one kept is at or below 0;
  // with no crossing the buffer stays whole.
  for (std::size_t k = samples.size(); k-- > 1;) {
    if (samples[k] > 0 && samples[k - 1] <= 0) {
      samples.resize(k);
      return;
    }
  }
}

std::optional<ToneBuffer> make_tone(double frequency, double seconds, double volume, std::uint32_t rate) {
  std::optional<ToneBuffer> tone = make_triangle_wave(frequency, seconds, volume, rate);
  // Ending just before a rising zero crossing lets the next tone start at 0 without a click.
  if (tone) cut_at_last_rising_zero_crossing(*tone);
  return tone;
}

std::uint64_t tone_wait_ms(std::uint64_t queued_frames, std::uint32_t rate) {
  // Rate 0 would divide by zero; 13186 frames at 48000 give 274.
  return rate == 0 ? 0 : queued_frames * 1000 / rate;
}

bool StallWatch::stalled(std::uint64_t waiting, std::uint64_t taken, std::int64_t now_ms) {
  // The clock restarts on the first look, after any take, or when nothing waits: with patience
  // 1000, taken 5 at 0 ms and still 5 at 1200 ms is a stall.
  if (!looked_ || taken != last_taken_ || waiting == 0) {
    looked_ = true;
    last_taken_ = taken;
    waiting_since_ms_ = now_ms;
    return false;
  }
  return now_ms - waiting_since_ms_ >= patience_ms_;
}

void SpinningMutex::lock() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  mutex_.lock();
}

ToneQueue::ToneQueue() {
  for (Half& half : halves_) half.frames.reserve(initial_room);
}

bool ToneQueue::append_tone(const float* samples, std::size_t count) {
  std::lock_guard guard(lock_);
  std::vector<Frame>& frames = halves_[1 - reading_].frames;
  // Reserving first means a refusal leaves the queue unchanged and no push_back reallocates
  // partway.
  if (!storage_granted([&] { frames.reserve(frames.size() + count); })) return false;
  for (std::size_t i = 0; i < count; ++i) frames.push_back({samples[i], samples[i]});
  return true;
}

std::uint64_t ToneQueue::queued_frames() {
  std::lock_guard guard(lock_);
  std::uint64_t queued = 0;
  for (const Half& half : halves_) queued += half.frames.size() - half.read_position.load();
  return queued;
}

std::uint64_t ToneQueue::take_from_reading_half(float* output, std::uint64_t frame_count) {
  Half& half = halves_[reading_];
  const std::size_t position = half.read_position.load(std::memory_order_relaxed);
  // No lock is needed here: reading_ changes only on this thread, and the writer fills only the
  // other half.
  const std::size_t taken =
      static_cast<std::size_t>(std::min<std::uint64_t>(frame_count, half.frames.size() - position));
  if (output != nullptr && taken > 0) std::memcpy(output, half.frames.data() + position, taken * sizeof(Frame));
  half.read_position.store(position + taken);
  frames_taken_.fetch_add(taken);
  return taken;
}

std::uint64_t ToneQueue::read_tone_frames(float* output, std::uint64_t frame_count) {
  std::uint64_t taken = take_from_reading_half(output, frame_count);
  if (taken > 0) return taken;
  {
    std::lock_guard guard(lock_);
    Half& emptied = halves_[reading_];
    emptied.frames.clear();  // keeps its room
    emptied.read_position.store(0);
    reading_ = 1 - reading_;
  }
  taken = take_from_reading_half(output, frame_count);
  if (taken > 0) return taken;
  // Silence counts as written but not as taken, so frames_taken counts only queued frames.
  if (output != nullptr) std::memset(output, 0, static_cast<std::size_t>(frame_count) * sizeof(Frame));
  return frame_count;
}

}  // namespace console
