// Whole visits of the real program against a PulseAudio server of the test's own, whose pipe sink
// writes everything it plays into a FIFO in real time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "console/tone.h"
#include "support/driver.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr double sink_rate = 48000;

// The process's environment with `overrides` applied, for posix_spawn.
class Environment {
 public:
  explicit Environment(const std::map<std::string, std::string>& overrides) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!overrides.contains(text.substr(0, text.find('=')))) entries_.push_back(text);
    }
    for (const auto& [name, value] : overrides) entries_.push_back(name + "=" + value);
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Starts a program found on PATH, its output to `log`; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& args, Environment& environment, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.get());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

bool run_to_success(const std::vector<std::string>& args, Environment& environment, const std::string& log) {
  const pid_t pid = spawn(args, environment, log);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the sink's FIFO into memory until stopped. Opened read-write, so it never waits for the
// server and never sees the end of the file.
class FifoRecorder {
 public:
  explicit FifoRecorder(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK)) {
    if (fd_ >= 0) thread_ = std::thread([this] { record(); });
  }
  ~FifoRecorder() { stop(); }
  bool is_open() const { return fd_ >= 0; }

  // The whole recording, as 16-bit samples.
  std::vector<std::int16_t> stop() {
    if (thread_.joinable()) {
      stopping_.store(true);
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    std::vector<std::int16_t> samples(bytes_.size() / 2);
    std::memcpy(samples.data(), bytes_.data(), samples.size() * 2);
    return samples;
  }

 private:
  void record() {
    char buffer[65536];
    while (!stopping_.load()) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 20) <= 0) continue;
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got > 0) bytes_.insert(bytes_.end(), buffer, buffer + got);
    }
  }

  int fd_;
  std::atomic<bool> stopping_{false};
  std::vector<char> bytes_;
  std::thread thread_;
};

struct Tone {
  std::size_t start;  // first sample
  std::size_t end;  // one past the last sample
  double frequency;  // from its rising zero crossings
  double ms() const { return (end - start) * 1000.0 / sink_rate; }
};

// Splits a recording into tones by their rising zero crossings: inside a tone the crossings come
// one period apart, so a tone ends where they stop or where the period steps, as it does where
// a tone that starts at 0 follows one that ended just below 0 with no silence between them.
std::vector<Tone> find_tones(const std::vector<std::int16_t>& samples) {
  std::vector<double> crossings;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const int before = samples[i - 1];
    const int after = samples[i];
    if (before <= 0 && after > 0 && after - before > 500) {
      crossings.push_back(static_cast<double>(i - 1) + static_cast<double>(-before) / (after - before));
    }
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    if (crossings[i] - crossings[i - 1] < 200) intervals.push_back(crossings[i] - crossings[i - 1]);
  }
  if (intervals.empty()) return {};
  std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
  const double period = intervals[intervals.size() / 2];

  std::vector<std::vector<double>> groups;
  for (std::size_t i = 0; i < crossings.size(); ++i) {
    if (i == 0 || std::abs(crossings[i] - crossings[i - 1] - period) > 0.25) groups.emplace_back();
    groups.back().push_back(crossings[i]);
  }
  std::vector<Tone> tones;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::vector<double>& group = groups[g];
    if (group.size() < 3) continue;
    Tone tone;
    tone.start = static_cast<std::size_t>(std::ceil(group.front() - 0.5));
    tone.frequency = sink_rate * static_cast<double>(group.size() - 1) / (group.back() - group.front());
    const std::size_t limit =
        g + 1 < groups.size() ? static_cast<std::size_t>(std::ceil(groups[g + 1].front() - 0.5)) : samples.size();
    std::size_t end = static_cast<std::size_t>(group.back());
    while (end < limit && samples[end] != 0) ++end;
    // Inside a tone a sample of exactly 0 stands alone; silence is a run of them.
    while (end < limit && (samples[end] != 0 || (end + 1 < limit && samples[end + 1] != 0))) ++end;
    tone.end = end;
    tones.push_back(tone);
  }
  return tones;
}

TEST(FindTones, SplitsTonesThatMeetWithoutSilence) {
  const std::optional<console::ToneBuffer> tone = console::make_tone(900, 5 / 18.2, 1.0, 48000);
  ASSERT_TRUE(tone);
  std::vector<std::int16_t> samples(1000, 0);
  for (int copy = 0; copy < 2; ++copy) {
    for (float sample : *tone) samples.push_back(static_cast<std::int16_t>(std::lrint(sample * 32767)));
  }
  samples.resize(samples.size() + 1000, 0);
  const std::vector<Tone> tones = find_tones(samples);
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].start, 1000u);
  EXPECT_EQ(tones[1].start, 1000u + tone->size());
  EXPECT_NEAR(tones[0].ms(), 274.46, 0.05);
  EXPECT_NEAR(tones[1].ms(), 274.46, 0.05);
  EXPECT_NEAR(tones[0].frequency, 900, 0.5);
}

class PulseAudioSink : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/board-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    std::filesystem::create_directory(folder_ + "/runtime");
    std::filesystem::permissions(folder_ + "/runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(folder_ + "/home");
    environment_.emplace(
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", folder_ + "/runtime"}, {"HOME", folder_ + "/home"}});
    fifo_ = folder_ + "/sink.fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    recorder_ = std::make_unique<FifoRecorder>(fifo_);
    ASSERT_TRUE(recorder_->is_open());

    server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--load=module-pipe-sink file=" + fifo_ +
                         " sink_name=board_test format=s16le rate=48000 channels=1 use_system_clock_for_timing=yes",
                     "--load=module-native-protocol-unix"},
                    *environment_, log_());
    ASSERT_GT(server_, 0) << "pulseaudio cannot be started";
    bool ready = false;
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
      ready = run_to_success({"pactl", "info"}, *environment_, log_());
      if (!ready) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready) << "the server did not answer; its log is in " << log_();
    ASSERT_TRUE(run_to_success({"pactl", "set-default-sink", "board_test"}, *environment_, log_()));
  }

  void TearDown() override {
    if (recorder_) recorder_->stop();
    if (server_ > 0) {
      kill(server_, SIGCONT);  // a test may have frozen it
      kill(server_, SIGTERM);
      int status = 0;
      for (int wait = 0; wait < 100 && waitpid(server_, &status, WNOHANG) == 0; ++wait) {
        std::this_thread::sleep_for(50ms);
      }
      if (waitpid(server_, &status, WNOHANG) == 0) {
        kill(server_, SIGKILL);
        waitpid(server_, &status, 0);
      }
    }
    if (!HasFailure()) std::filesystem::remove_all(folder_);
  }

  std::string log_() const { return folder_ + "/pulse.log"; }

  // The board's environment: this server, and a client buffer of the given depth. The library
  // asks for about 20 ms, and a busy machine that holds the audio thread back that long would
  // leave a hole in a tone.
  driver::Options board_options(int latency_ms = 150) const {
    driver::Options options;
    options.environment = {{"XDG_RUNTIME_DIR", folder_ + "/runtime"},
                           {"HOME", folder_ + "/home"},
                           {"PULSE_SERVER", std::nullopt},
                           {"PULSE_LATENCY_MSEC", std::to_string(latency_ms)}};
    options.timeout = 30000ms;
    return options;
  }

  std::string folder_;
  std::string fifo_;
  std::optional<Environment> environment_;
  std::unique_ptr<FifoRecorder> recorder_;
  pid_t server_ = -1;
};

// A deep client buffer takes its first frames late, and must not pass for a device that has gone.
class HealthyServer : public PulseAudioSink, public ::testing::WithParamInterface<int> {};

TEST_P(HealthyServer, AVisitThroughTheDoorsPlaysNineBeepsOf274MsAt900Hz) {
  {
    driver::PtySession session(BOARD_PROGRAM, board_options(GetParam()));
    // Beeps at steps 12, 34, 39, 47, 94, 111, 94, 47 and 116; a moment before each answer leaves
    // silence after the beep before it.
    std::chrono::steady_clock::time_point game_chosen;
    for (const auto& [prompt, typed] :
         {std::pair{"Enter a username: ", "Ann"}, {"> ", "3"}, {"> ", "1"}, {"> ", "2"}, {"> ", "4"}}) {
      ASSERT_TRUE(session.read_until(prompt)) << driver::escape_bytes(session.transcript());
      if (typed == std::string("2")) {
        // 548 ms of tone, less what the device may already have taken of each when its wait is
        // reckoned: a deep client buffer takes its frames in large requests, up to a quarter of
        // the buffer each, and a busy machine (seen: 369 ms with 500 ms under a sanitizer) may
        // meet one at each beep. Beeps that did not wait would take no time at all.
        EXPECT_GE(std::chrono::steady_clock::now() - game_chosen, 548ms - 2 * std::chrono::milliseconds(GetParam()) / 4)
            << "beeps 111 and 94 each wait their tone";
      }
      std::this_thread::sleep_for(150ms);
      session.send(std::string(typed) + "\r");
      game_chosen = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(session.read_until("Press any key to continue"));
    // The last tone passes through the client's buffer and reaches the sink before the device closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()) + 450ms);
    session.send("k");
    EXPECT_EQ(session.wait_exit(), driver::ExitStatus::exited_with(0));
  }
  std::this_thread::sleep_for(200ms);
  const std::vector<std::int16_t> samples = recorder_->stop();
  ASSERT_GT(samples.size(), static_cast<std::size_t>(5 * sink_rate)) << "the sink recorded under 5 s";

  const std::vector<Tone> tones = find_tones(samples);
  for (const Tone& tone : tones) {
    std::printf("tone at %8.1f ms: %6.2f ms, %7.2f Hz\n", tone.start * 1000.0 / sink_rate, tone.ms(), tone.frequency);
  }
  ASSERT_EQ(tones.size(), 9u);
  for (const Tone& tone : tones) {
    SCOPED_TRACE(tone.start);
    EXPECT_NEAR(tone.frequency, 900, 9);
    EXPECT_NEAR(tone.ms(), 274, 5);
  }
  // Outside the tones the sink played nothing but silence.
  std::size_t outside = 0, loud_outside = 0, next = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    while (next < tones.size() && i >= tones[next].end) ++next;
    if (next < tones.size() && i >= tones[next].start) continue;
    ++outside;
    if (samples[i] != 0) ++loud_outside;
  }
  EXPECT_EQ(loud_outside, 0u) << "of " << outside << " samples between the tones";
}

INSTANTIATE_TEST_SUITE_P(ClientBuffers, HealthyServer, ::testing::Values(150, 500),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Ms"; });

// A server that dies or freezes takes no more frames: every later beep would wait for all that
// was queued before it, and opening or closing the device would wait for the server for ever.
struct Loss {
  const char* name;
  int signal_number;
  enum class Moment { before_the_start, after_the_sign_in, at_the_key_wait } moment;
};

// The test log names the case instead of dumping its bytes.
void PrintTo(const Loss& loss, std::ostream* out) { *out << loss.name; }

class LostServer : public PulseAudioSink, public ::testing::WithParamInterface<Loss> {
 protected:
  void lose_server_if(Loss::Moment moment) {
    if (GetParam().moment == moment) {
      ASSERT_EQ(kill(server_, GetParam().signal_number), 0);
    }
  }
};

TEST_P(LostServer, LeavesLaterBeepsSilentAndInstantAndTheRunEndsWithinASecondOfTheKey) {
  using Moment = Loss::Moment;
  lose_server_if(Moment::before_the_start);
  const auto started = std::chrono::steady_clock::now();
  driver::PtySession session(BOARD_PROGRAM, board_options());
  ASSERT_TRUE(session.read_until("Enter a username: "));
  // The title's 40 ms, the one-second pause and a bounded wait for the device.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4500ms);
  session.send("Ann\r");
  ASSERT_TRUE(session.read_until("> "));
  lose_server_if(Moment::after_the_sign_in);
  for (int round = 0; round < 4; ++round) {
    for (const char* choice : {"3", "2"}) {
      SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", menu choice " + choice);
      const auto sent = std::chrono::steady_clock::now();
      session.send(std::string(choice) + "\r");
      ASSERT_TRUE(session.read_until("> ")) << driver::escape_bytes(session.transcript());
      // The first beeps after a loss still wait for their tones: that the device takes none is
      // how the loss shows.
      const bool lost = GetParam().moment != Moment::at_the_key_wait;
      if (lost && (GetParam().moment == Moment::before_the_start || round >= 2)) {
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 250ms);
      }
    }
  }
  session.send("4\r");
  ASSERT_TRUE(session.read_until("Press any key to continue"));
  ASSERT_TRUE(driver::wait_until_single_keys(session));
  lose_server_if(Moment::at_the_key_wait);
  session.send("k");
  EXPECT_EQ(session.wait_exit(1000ms), driver::ExitStatus::exited_with(0));
}

INSTANTIATE_TEST_SUITE_P(GoneOrFrozen, LostServer,
                         ::testing::Values(Loss{"KilledAfterTheSignIn", SIGKILL, Loss::Moment::after_the_sign_in},
                                           Loss{"FrozenAfterTheSignIn", SIGSTOP, Loss::Moment::after_the_sign_in},
                                           Loss{"KilledAtTheKeyWait", SIGKILL, Loss::Moment::at_the_key_wait},
                                           Loss{"FrozenAtTheKeyWait", SIGSTOP, Loss::Moment::at_the_key_wait},
                                           Loss{"FrozenBeforeTheStart", SIGSTOP, Loss::Moment::before_the_start}),
                         [](const ::testing::TestParamInfo<Loss>& info) { return std::string(info.param.name); });

TEST_F(PulseAudioSink, WithoutAThreadForTheOpenAFrozenServerCannotHoldTheStart) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs a thread of its own";
#endif
  // Opened on the starting thread, the device would wait for the server for ever. Without a thread
  // the board cannot go on either: its first thread is out of memory, in the critical box.
  ASSERT_EQ(kill(server_, SIGSTOP), 0);
  driver::Options options = board_options();
  options.environment.emplace("DISPLAY", std::nullopt);
  options.environment.emplace("WAYLAND_DISPLAY", std::nullopt);
  options.timeout = 5000ms;
  options.args = {BOARD_PROGRAM};
  const auto started = std::chrono::steady_clock::now();
  const driver::RunResult run = driver::run_piped(WITHOUT_THREADS_PROGRAM, "", options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  EXPECT_EQ(run.out, "Critical Error #12\r\nOut of memory\r\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, driver::ExitStatus::exited_with(0));
}

// The end of a run never waits long on the sound server, in whatever state the server is when
// the last input comes: the close of the device is waited for only a little.
enum class ServerState { healthy, killed, frozen };

class RunEnd : public PulseAudioSink, public ::testing::WithParamInterface<ServerState> {
 protected:
  enum class Ending { the_key, no_in_the_box, the_end_of_input };

  // A visit brought to the wait for its last input.
  struct Visit {
    Ending ending;
    std::unique_ptr<driver::PtySession> session;
    int typist = -1;  // the writing end of its standard input, for the end of input
  };

  Visit start(Ending ending) {
    driver::Options options = board_options();
    options.environment.emplace("DISPLAY", std::nullopt);  // the question box on the console
    options.environment.emplace("WAYLAND_DISPLAY", std::nullopt);
    Visit visit{ending, nullptr};
    if (ending == Ending::the_end_of_input) {
      // Typed answers through a FIFO of the test's own, so that the test can end the input.
      const std::string typed = folder_ + "/typed.fifo";
      if (mkfifo(typed.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
      visit.typist = open(typed.c_str(), O_RDWR | O_CLOEXEC);  // a writer before the board's open
      options.stdin_stream = driver::Stream::file;
      options.stdin_path = typed;
    }
    visit.session = std::make_unique<driver::PtySession>(BOARD_PROGRAM, options);
    return visit;
  }

  static void bring_to_the_last_wait(Visit& visit) {
    driver::PtySession& session = *visit.session;
    const auto answer = [&](const char* prompt, const std::string& line) {
      ASSERT_TRUE(session.read_until(prompt)) << driver::escape_bytes(session.transcript());
      if (visit.typist >= 0) {
        ASSERT_EQ(write(visit.typist, (line + "\n").data(), line.size() + 1), std::ssize(line) + 1);
      } else {
        session.send(line + "\r");
      }
    };
    answer("Enter a username: ", "Ann");
    const char* waiting_at = "> ";
    if (visit.ending == Ending::the_key) {
      answer("> ", "4");
      waiting_at = "Press any key to continue";
    } else if (visit.ending == Ending::no_in_the_box) {
      answer("> ", "2");
      answer("Message Filename: ", "none.txt");
      waiting_at = "y/n: ";
    }
    ASSERT_TRUE(session.read_until(waiting_at)) << driver::escape_bytes(session.transcript());
    if (visit.typist < 0) {
      ASSERT_TRUE(driver::wait_until_single_keys(session));
    }
  }
};

TEST_P(RunEnd, ComesWithinAQuarterSecondOfTheLastInput) {
  // The three ways to end, at once on the one server.
  std::vector<Visit> visits;
  for (Ending ending : {Ending::the_key, Ending::no_in_the_box, Ending::the_end_of_input}) {
    visits.push_back(start(ending));
  }
  for (Visit& visit : visits) {
    bring_to_the_last_wait(visit);
    if (HasFatalFailure()) return;
    visit.session->take_new();
  }
  if (GetParam() != ServerState::healthy) {
    ASSERT_EQ(kill(server_, GetParam() == ServerState::killed ? SIGKILL : SIGSTOP), 0);
  }
  for (Visit& visit : visits) {
    SCOPED_TRACE(visit.ending == Ending::the_key         ? "the key"
                 : visit.ending == Ending::no_in_the_box ? "No"
                                                         : "the end of input");
    driver::PtySession& session = *visit.session;
    const auto sent = std::chrono::steady_clock::now();
    if (visit.ending == Ending::the_key) session.send("k");
    if (visit.ending == Ending::no_in_the_box) session.send("n");
    if (visit.ending == Ending::the_end_of_input) close(visit.typist);
    EXPECT_EQ(session.wait_exit(2000ms), driver::ExitStatus::exited_with(0));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 250ms);
    // Only the box's own line end follows No; nothing of the audio libraries reaches the console.
    EXPECT_EQ(driver::escape_bytes(session.take_new()), visit.ending == Ending::no_in_the_box ? "\\r\\r\\n" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryServerState, RunEnd,
                         ::testing::Values(ServerState::healthy, ServerState::killed, ServerState::frozen),
                         [](const ::testing::TestParamInfo<ServerState>& info) {
                           return info.param == ServerState::healthy  ? "Healthy"
                                  : info.param == ServerState::killed ? "Killed"
                                                                      : "Frozen";
                         });

}  // namespace
