// The beep's samples and the queue that hands them to the audio thread.

#include "console/tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

// Counts the allocations and frees of the thread that runs a test.
thread_local long allocations = 0;
// Being thread_local, these counts never see the allocations made by any other thread, such as the
// audio thread of the concurrent test below, so a test counts only its own thread's work.
thread_local long frees = 0;

}  // namespace

// The replacements pair malloc with free; inlined into the library's own calls, they look to
// the compiler like a new freed by free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // Every allocation on this thread is counted, including those made by GoogleTest and the
  // standard library, so tests compare counts before and after a step rather than against zero.
  ++allocations;
  // A request for zero bytes still asks malloc for one, because malloc(0) may return null, and
  // that would wrongly end in bad_alloc.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  // Deleting a null pointer is allowed and does nothing, so it is not counted as a free.
  if (memory != nullptr) ++frees;
  std::free(memory);
}
// The sized form is replaced as well, so a delete the compiler emits with a known size is counted
// and freed the same way as the unsized one.
void operator delete(void* memory, std::size_t) noexcept {
  if (memory != nullptr) ++frees;
  std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using console::ToneBuffer;
using console::ToneQueue;

// The beep's length in seconds. The expected sizes below follow from it: 48000 × 0.2747… is
// 13186.8, and the wave holds 13186 samples, so the length is rounded down.
constexpr double beep_seconds = 0.27472527472527475;

// before_cut is the raw triangle wave's length, after_cut the length that make_tone keeps, and
// highest the largest sample of the raw wave.
struct BeepCase {
  std::uint32_t rate;
  std::size_t before_cut;
  std::size_t after_cut;
  double highest;
};

// At 44100 a step is 4·900/44100 = 4/49 phase units, so no sample lands on a peak: sample 12
// reaches 48/49, which is 0.97959… as a float. At 48000 a step is 3/40, and sample 120 lands on
// phase 9, which is exactly a peak. The cut drops 11 and 12 samples.
const BeepCase beep_cases[] = {
    {44100, 12115, 12104, 0.9795918464660645},
    {48000, 13186, 13174, 1.0},
};

// The same wave from its closed form: period 4 in phase units, 0 at phase 0, rising.
double triangle_at(double phase) {
  // Shifting the phase by 1 puts the trough at u = 0. So phase 0 gives 0, phase 1 gives the peak
  // 1, phase 2 gives 0 again, and phase 3 gives −1.
  const double u = std::fmod(phase + 1, 4);
  return u < 2 ? u - 1 : 3 - u;
}

TEST(MakeTone, TheBeepAtTheCommonRatesHasItsLengthsPeakAndCut) {
  for (const BeepCase& c : beep_cases) {
    SCOPED_TRACE(c.rate);
    const std::optional<ToneBuffer> wave = console::make_triangle_wave(900, beep_seconds, 1.0, c.rate);
    const std::optional<ToneBuffer> tone = console::make_tone(900, beep_seconds, 1.0, c.rate);
    ASSERT_TRUE(wave && tone);
    ASSERT_EQ(wave->size(), c.before_cut);
    ASSERT_EQ(tone->size(), c.after_cut);

    // The tone starts at 0, and the next sample is one step up, 4·frequency/rate, because a period
    // spans 4 phase units.
    EXPECT_EQ((*tone)[0], 0.0f);
    EXPECT_EQ((*tone)[1], static_cast<float>(4.0 * 900 / c.rate));
    EXPECT_EQ(static_cast<double>(*std::max_element(wave->begin(), wave->end())), c.highest);
    // Together with the next check, this shows that the kept tone ends at or below 0, just before
    // a sample that rises above it.
    EXPECT_LE(tone->back(), 0.0f);
    EXPECT_GT((*wave)[c.after_cut], 0.0f) << "the first dropped sample rises above 0";
    // The tone is the wave's own start, so the cut only drops samples from the end.
    EXPECT_TRUE(std::equal(tone->begin(), tone->end(), wave->begin()));

    const double step = 4.0 * 900 / c.rate;
    for (std::size_t i = 0; i < wave->size(); ++i) {
      // The tolerance allows for the wave being stored as floats while the closed form is computed
      // in double.
      ASSERT_NEAR((*wave)[i], triangle_at(static_cast<double>(i) * step), 1e-6) << "sample " << i;
    }
  }
}

TEST(MakeTone, TheCutKeepsEverythingBeforeTheLastRisingZeroCrossing) {
  // Traced through the cases: in "two crossings" the last rise from ≤0 to >0 is at index 5, so
  // indexes 0 to 4 are kept. A first sample above 0 has no sample before it and is not a crossing,
  // so "only the first sample above 0" keeps everything.
  const struct {
    const char* name;
    ToneBuffer samples;
    ToneBuffer kept;
  } cases[] = {
      {"two crossings", {0, 0.5f, 0, -0.5f, 0, 0.5f, 0.2f}, {0, 0.5f, 0, -0.5f, 0}},
      {"a crossing from below 0", {-0.5f, 0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}},
      {"only the first sample above 0", {0.5f, 0, -0.5f}, {0.5f, 0, -0.5f}},
      {"never above 0", {0, -0.5f, 0}, {0, -0.5f, 0}},
      {"one sample", {0.5f}, {0.5f}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut works in place, so each case works on a copy of its constant samples.
    ToneBuffer samples = c.samples;
    console::cut_at_last_rising_zero_crossing(samples);
    EXPECT_EQ(samples, c.kept);
  }
}

TEST(MakeTone, AToneTooLongForItsCountIsNone) {
  // An absurd length gives nullopt rather than a buffer, while zero seconds gives an empty buffer,
  // which is still a value.
  EXPECT_FALSE(console::make_tone(900, 1e9, 1.0, 48000).has_value());
  const std::optional<ToneBuffer> empty = console::make_tone(900, 0, 1.0, 48000);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Worked cases: 12104 × 1000 / 44100 is 274.46, which gives 274. For 44 frames the result is
// 0.998, which gives 0, and for 45 frames it is 1.02, which gives 1.
TEST(ToneWait, IsTheQueuedFramesAtTheRateRoundedDown) {
  const struct {
    std::uint64_t queued;
    std::uint32_t rate;
    std::uint64_t ms;
  } cases[] = {
      {12104, 44100, 274}, {13174, 48000, 274},  {2 * 13174, 48000, 548}, {44, 44100, 0},
      {45, 44100, 1},      {48000, 48000, 1000}, {0, 48000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queued);
    EXPECT_EQ(console::tone_wait_ms(c.queued, c.rate), c.ms);
  }
}

// A frame is two interleaved channel samples; the queue writes the same value to both.
std::vector<float> frames_of(std::initializer_list<float> samples) {
  std::vector<float> frames;
  for (float sample : samples) frames.insert(frames.end(), {sample, sample});
  return frames;
}

// Reads up to `count` frames into an area filled with a value that no read leaves behind.
std::vector<float> read(ToneQueue& queue, std::uint64_t count) {
  // The area is filled with 99, which no read writes, so a leftover value would show. The resize
  // then trims the area to the frames the read reports.
  std::vector<float> area(2 * count, 99.0f);
  area.resize(2 * queue.read_tone_frames(area.data(), count));
  return area;
}

TEST(StallWatch, TellsFramesThatWaitedTheWholePatienceWithNoneTaken) {
  struct Look {
    std::uint64_t waiting;
    std::uint64_t taken;
    std::int64_t now_ms;
    bool stalled;
  };
  // Looks before and after each beep's wait, with a patience of 1000 ms; a tone is 13187 frames.
  const struct {
    const char* name;
    std::vector<Look> looks;
  } cases[] = {
      {"a device that takes each tone", {{0, 0, 0, false}, {0, 13187, 274, false}, {0, 13187, 6000, false}}},
      {"a device that stops after the start",
       {{0, 0, 0, false},
        {13187, 0, 274, false},
        {13187, 0, 380, false},
        {26374, 0, 930, false},
        {26374, 0, 999, false},
        {39561, 0, 1000, true},
        {39561, 0, 1200, true}}},
      {"a deep buffer that takes its first frames late",
       {{0, 0, 0, false}, {13187, 0, 274, false}, {26374, 0, 930, false}, {13187, 13187, 1500, false}}},
      {"a long wait at a prompt with nothing queued", {{0, 0, 0, false}, {0, 0, 60000, false}}},
      {"a stop long after the last tone was taken",
       {{0, 13187, 0, false}, {0, 13187, 60000, false}, {13187, 13187, 60274, false}, {26374, 13187, 61000, true}}},
  };
  // In the last case, the 13187 frames taken never change, and nothing waits at 60000 ms. At 61000
  // ms, a whole 1000 ms later, frames are waiting, so it is a stall; at 60274 ms it is not. In the
  // deep-buffer case, a taken count that grows clears the stall.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console::StallWatch watch(1000);
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.now_ms);
      EXPECT_EQ(watch.stalled(look.waiting, look.taken, look.now_ms), look.stalled);
    }
  }
}

TEST(ReadToneFrames, NothingQueuedGivesTheRequestedFramesOfSilence) {
  ToneQueue queue;
  std::vector<float> area(2 * 5, 99.0f);
  // With nothing queued, a read writes zeros for every requested frame and reports them all as
  // read, but the queued count stays at 0.
  EXPECT_EQ(queue.read_tone_frames(area.data(), 5), 5u);
  EXPECT_EQ(area, std::vector<float>(10, 0.0f));
  EXPECT_EQ(queue.queued_frames(), 0u);
}

TEST(ReadToneFrames, TakesEachToneInOrderAcrossTheExchangeOfHalves) {
  ToneQueue queue;
  const float first[] = {0.1f, 0.2f, 0.3f};
  const float second[] = {0.4f, 0.5f};

  ASSERT_TRUE(queue.append_tone(first, 3));
  EXPECT_EQ(queue.queued_frames(), 3u);
  EXPECT_EQ(read(queue, 2), frames_of({0.1f, 0.2f})) << "the first read exchanges the halves";
  EXPECT_EQ(queue.queued_frames(), 1u);

  ASSERT_TRUE(queue.append_tone(second, 2));
  EXPECT_EQ(queue.queued_frames(), 3u) << "the count covers both halves";
  // A read ends where the reading half ends, even though 5 frames were asked for and 0.4 and 0.5
  // are queued. Only the next read exchanges the halves and reaches them.
  EXPECT_EQ(read(queue, 5), frames_of({0.3f})) << "the reading half ends the read";
  EXPECT_EQ(read(queue, 5), frames_of({0.4f, 0.5f}));
  EXPECT_EQ(queue.queued_frames(), 0u);
  // Silence fills the whole request, while a tone read above returned only the frames it had.
  EXPECT_EQ(read(queue, 2), frames_of({0, 0}));
}

TEST(ReadToneFrames, ANullAreaSkipsTheFrames) {
  ToneQueue queue;
  const float tone[] = {0.1f, 0.2f, 0.3f};
  ASSERT_TRUE(queue.append_tone(tone, 3));
  // A null area consumes the frames without writing them, and they still count as read.
  EXPECT_EQ(queue.read_tone_frames(nullptr, 2), 2u);
  EXPECT_EQ(read(queue, 4), frames_of({0.3f}));
}

TEST(ReadToneFrames, NeverAllocatesOrFreesAndAfterTheFirstToneNeitherDoAppends) {
  ToneQueue queue;
  const std::optional<ToneBuffer> tone = console::make_tone(900, beep_seconds, 1.0, 48000);
  ASSERT_TRUE(tone);
  std::vector<float> area(2 * 480);
  for (int beep = 0; beep < 3; ++beep) {
    SCOPED_TRACE(beep);
    const long allocations_before_append = allocations;
    ASSERT_TRUE(queue.append_tone(tone->data(), tone->size()));
    // The first append may allocate a half's room; from then on, appending into an emptied half
    // must reuse it.
    if (beep > 0) {
      EXPECT_EQ(allocations, allocations_before_append) << "an emptied half keeps its room";
    }

    const long allocations_before = allocations;
    const long frees_before = frees;
    std::uint64_t taken = 0;
    while (queue.queued_frames() > 0) taken += queue.read_tone_frames(area.data(), 480);
    // This read comes after the queue has emptied. It is counted inside the window, so the
    // exchange it makes must not allocate either.
    queue.read_tone_frames(area.data(), 480);  // silence, after one more exchange
    EXPECT_EQ(allocations, allocations_before);
    EXPECT_EQ(frees, frees_before);
    EXPECT_EQ(taken, tone->size());
    // The tone frames taken add up over the beeps, while the silent reads add nothing.
    EXPECT_EQ(queue.frames_taken(), (beep + 1) * tone->size()) << "silence is not counted as taken";
  }
}

TEST(ReadToneFrames, AnAudioThreadBesideTheAppendsSeesEverySampleOnceInOrder) {
  ToneQueue queue;
  constexpr int tones = 200;
  constexpr int tone_length = 997;
  // This is 199400 frames. Every value from 1 to 199400 is below 2^24, so each is exact as a float
  // and the order check below can compare for equality.
  constexpr long total = long{tones} * tone_length;
  std::vector<float> seen;
  seen.reserve(total);
  bool channels_differ = false;

  std::thread audio([&] {
    // The deadline stops the reader if samples go missing, so the test fails rather than hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<float> area(2 * 600);
    std::uint64_t request = 1;
    while (static_cast<long>(seen.size()) < total && std::chrono::steady_clock::now() < deadline) {
      const std::uint64_t read = queue.read_tone_frames(area.data(), request);
      for (std::uint64_t i = 0; i < read; ++i) {
        // A frame of 0 on both channels is silence between appends. It cannot be a real sample,
        // because every tone value is at least 1.
        if (area[2 * i] == 0 && area[2 * i + 1] == 0) continue;  // silence between appends
        channels_differ = channels_differ || area[2 * i] != area[2 * i + 1];
        seen.push_back(area[2 * i]);
      }
      // The request cycles 1, 38, 75, … and never exceeds 511 + 37 = 548, which stays inside the
      // 600-frame area.
      request = request % 512 + 37;
    }
  });
  std::vector<float> tone(tone_length);
  bool appended = true;
  // The loop stops at the first append that fails, and that failure is reported after the join.
  for (int t = 0; t < tones && appended; ++t) {
    for (int i = 0; i < tone_length; ++i) tone[i] = static_cast<float>(t * tone_length + i + 1);
    appended = queue.append_tone(tone.data(), tone.size());
    // Yielding now and then lets the reader interleave with the appends instead of finding them
    // all already done.
    if (t % 16 == 0) std::this_thread::yield();
  }
  audio.join();

  EXPECT_TRUE(appended);
  EXPECT_FALSE(channels_differ);
  ASSERT_EQ(static_cast<long>(seen.size()), total);
  for (long i = 0; i < total; ++i) ASSERT_EQ(seen[i], static_cast<float>(i + 1)) << "frame " << i;
}

}  // namespace
