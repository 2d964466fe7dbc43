#pragma once

// The beep's samples and the queue through which they reach the audio thread. Nothing here
// touches the audio library, so all of it runs in tests without a device.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace console {

// Mono samples at full scale ±1.0.
using ToneBuffer = std::vector<float>;

// A triangle wave of peak `volume` that starts at 0 rising, cut at its last rising zero crossing
// so that it ends at or below 0; none when there is no memory for it.
std::optional<ToneBuffer> make_tone(double frequency, double seconds, double volume, std::uint32_t rate);
// The same wave before the cut: rate x seconds samples.
std::optional<ToneBuffer> make_triangle_wave(double frequency, double seconds, double volume, std::uint32_t rate);
// Drops the samples from the last rising zero crossing on.
void cut_at_last_rising_zero_crossing(ToneBuffer& samples);

// Milliseconds that `queued_frames` take to be played at `rate`, rounded down.
std::uint64_t tone_wait_ms(std::uint64_t queued_frames, std::uint32_t rate);

// Tells an output that has stopped taking frames: frames have waited in the queue for the whole
// patience without one being taken. A device with a deep buffer may take nothing for longer than
// a tone, so the wait for one tone cannot tell.
class StallWatch {
 public:
  explicit StallWatch(std::int64_t patience_ms) : patience_ms_(patience_ms) {}

  // One look at the queue: the frames waiting in it, the frames taken from it so far, and the
  // time. True once the frames have waited too long.
  bool stalled(std::uint64_t waiting, std::uint64_t taken, std::int64_t now_ms);

 private:
  std::int64_t patience_ms_;
  bool looked_ = false;
  std::uint64_t last_taken_ = 0;
  std::int64_t waiting_since_ms_ = 0;  // the last look that saw frames taken or none waiting
};

// A mutex for the audio thread: it spins a little before it blocks, since the other side holds it
// only for short copies.
class SpinningMutex {
 public:
  void lock();
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Two halves of stereo frames: the script's thread appends to the writing half under the lock;
// the audio thread takes from the reading half without it and takes the lock only to exchange
// the halves, so it never allocates, frees or waits for a whole append.
class ToneQueue {
 public:
  static constexpr std::size_t initial_room = 1024;  // frames in each half

  ToneQueue();  // throws std::bad_alloc

  // Every sample becomes the frame (sample, sample); false, and nothing appended, without room.
  bool append_tone(const float* samples, std::size_t count);
  // Frames not yet taken by the audio thread, in both halves.
  std::uint64_t queued_frames();
  // Queued frames that the audio thread has taken since the queue was made.
  std::uint64_t frames_taken() const { return frames_taken_.load(); }
  // Writes `frame_count` interleaved stereo frames (or skips them when `output` is null): queued
  // ones while there are any, silence when there are none. Returns how many it wrote, which is
  // fewer only when the reading half runs out partway.
  std::uint64_t read_tone_frames(float* output, std::uint64_t frame_count);

 private:
  struct Frame {
    float left;
    float right;
  };
  static_assert(sizeof(Frame) == 2 * sizeof(float), "frames are copied as interleaved floats");
  struct Half {
    std::vector<Frame> frames;
    std::atomic<std::size_t> read_position{0};
  };

  std::uint64_t take_from_reading_half(float* output, std::uint64_t frame_count);

  Half halves_[2];
  int reading_ = 0;  // changed by the audio thread under the lock
  std::atomic<std::uint64_t> frames_taken_{0};
  SpinningMutex lock_;
};

}  // namespace console
