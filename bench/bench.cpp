// The board's figures: the typed-answer scanner's growth, the CPU that a waiting prompt uses and
// the peak memory of a whole visit. Each is printed with the bound it must meet.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "board/message.h"
#include "console/answers.h"
#include "console/files.h"
#include "console/output.h"
#include "support/driver.h"
#include "support/temp_folder.h"

namespace {

const std::string board = BOARD_PROGRAM;

// A long answer line whose every byte is checked: commas refused, the rest kept.
Text long_line(std::size_t size, console::AnswerKind kind) {
  const TextView pattern = kind == console::AnswerKind::text ? TextView("abc, \"def\" ghi") : TextView("1x2,3-4");
  Text line;
  while (line.size() < size) line += pattern;
  line.resize(size);
  return line;
}

void scan_line(benchmark::State& state, console::AnswerKind kind) {
  const Text line = long_line(static_cast<std::size_t>(state.range(0)), kind);
  for (auto _ : state) {
    console::TypedLine typed(kind);
    for (unsigned char byte : line) typed.offer(byte);
    benchmark::DoNotOptimize(typed.length());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void TextAnswerLine(benchmark::State& state) { scan_line(state, console::AnswerKind::text); }
void MenuChoiceLine(benchmark::State& state) { scan_line(state, console::AnswerKind::menu_choice); }
// The median of several runs, so that a busy moment of the machine does not make the ratio.
BENCHMARK(TextAnswerLine)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MenuChoiceLine)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// A message file whose body is 64 MiB, made once for both of the benchmarks that read it.
const std::string& big_message() {
  static TempFolder folder;
  static const std::string path = [] {
    const std::string name = folder / "big.txt";
    // Commas and line ends are content inside the quotes; only a quote or 0x1A would end it.
    const TextView line = "Hello, world, and a line end inside the quotes\r\n";
    Text body;
    while (body.size() < (64 << 20)) body += line;
    body.resize(64 << 20);
    write_file(name, "\"Ann\",\"Subject\",\"" + body + "\"\r\n");
    return name;
  }();
  return path;
}

void PlainReadLoop(benchmark::State& state) {
  static char buffer[64 << 10];
  const std::string& path = big_message();  // made before the clock starts
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::int64_t total = 0;
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) total += got;
    close(fd);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(PlainReadLoop)->Unit(benchmark::kMillisecond);

// The same loop keeping every byte in a new text, as any reader of the field must: what storing
// 64 MiB in fresh memory costs by itself.
void PlainReadLoopIntoNewText(benchmark::State& state) {
  static char buffer[64 << 10];
  const std::string& path = big_message();
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Text all;
    all.reserve(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    benchmark::DoNotOptimize(all.data());
  }
}
BENCHMARK(PlainReadLoopIntoNewText)->Unit(benchmark::kMillisecond);

// The reader step as the board runs it: open, three fields, close. The variables are fresh
// each time, as on the first read of a run, so the body's storage is new memory every time.
void MessageReader(benchmark::State& state) {
  console::FileTable files;
  const std::string& path = big_message();
  for (auto _ : state) {
    Text from, subject, contents;
    files.open_for_reading(path, 2);
    board::read_message(files, from, subject, contents);
    files.close(2);
    if (contents.size() != 64 << 20) state.SkipWithError("the body did not come back whole");
  }
}
BENCHMARK(MessageReader)->Unit(benchmark::kMillisecond);

// The CPU time (user and system) and peak memory of one whole run of a program, its standard
// input read from a file and its output thrown away; nothing for a run that did not end with
// exit status 0.
struct RunCost {
  bool ended_well = false;
  double cpu_seconds = 0;
  double peak_mib = 0;
};

RunCost cost_of_run(const std::vector<std::string>& args, const std::string& input_path) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input_path.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return {true, seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024};
}

// The same read and write by a plain loop into fresh memory advised for huge pages, started as
// late in its run as the board's reader: what storing 64 MiB costs on this machine by itself,
// where fresh memory costs more the longer a process has run (a virtual machine may hand memory
// back to its host after a while).
void fresh_memory_loop(const std::string& path, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) _exit(1);
  const auto size = static_cast<std::size_t>(status.st_size);
  constexpr std::size_t huge_page = 2 << 20;
  void* mapped = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) _exit(1);
  char* const bytes =
      reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + huge_page - 1) & ~(huge_page - 1));
  madvise(bytes, size, MADV_HUGEPAGE);
  std::size_t got = 0;
  for (ssize_t part; got < size && (part = read(fd, bytes + got, size - got)) > 0;)
    got += static_cast<std::size_t>(part);
  const int out = open("/dev/null", O_WRONLY);
  for (std::size_t sent = 0; sent < got;) {
    const ssize_t part = write(out, bytes + sent, got - sent);
    if (part <= 0) _exit(1);
    sent += static_cast<std::size_t>(part);
  }
  _exit(0);
}

double cost_of_fresh_memory_loop(const std::string& path, std::chrono::milliseconds delay) {
  const pid_t pid = fork();
  if (pid == 0) fresh_memory_loop(path, delay);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 0;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Whole runs as a user makes them: a visit that reads the 64 MiB message and shows it, less a
// visit that reads nothing, against cat of the same file; each the median of several runs, taken
// in turn so that a busy moment of the machine falls on all of them alike.
void WholeRunShowingA64MiBBody(benchmark::State& state) {
  TempFolder folder;
  const std::string reading = folder / "reading.txt";
  const std::string nothing = folder / "nothing.txt";
  write_file(reading, "Ann\n2\n" + big_message() + "\n4\nk");
  write_file(nothing, "Ann\n4\nk");
  for (auto _ : state) {
    std::vector<double> read_visits, plain_visits, cats, fresh_loops, peaks;
    for (int run = 0; run < 7; ++run) {
      const RunCost read_visit = cost_of_run({board}, reading);
      const RunCost plain_visit = cost_of_run({board}, nothing);
      const RunCost cat_run = cost_of_run({"/bin/cat", big_message()}, nothing);
      if (!read_visit.ended_well || !plain_visit.ended_well || !cat_run.ended_well) {
        state.SkipWithError("a run did not end with exit status 0");
        return;
      }
      read_visits.push_back(read_visit.cpu_seconds);
      peaks.push_back(read_visit.peak_mib);
      plain_visits.push_back(plain_visit.cpu_seconds);
      cats.push_back(cat_run.cpu_seconds);
      // The reader starts after the title's pause, two one-second pauses and the beeps.
      fresh_loops.push_back(cost_of_fresh_memory_loop(big_message(), std::chrono::milliseconds(2100)));
    }
    const double cat = median(cats);
    state.counters["read_ms"] = 1000 * median(read_visits);
    state.counters["plain_ms"] = 1000 * median(plain_visits);
    state.counters["cat_ms"] = 1000 * cat;
    state.counters["ratio"] = cat > 0 ? (median(read_visits) - median(plain_visits)) / cat : 0;
    state.counters["fresh_ratio"] = cat > 0 ? median(fresh_loops) / cat : 0;
    state.counters["peak_over_body_mib"] = median(peaks) - 64;
  }
}
BENCHMARK(WholeRunShowingA64MiBBody)->Iterations(1)->Unit(benchmark::kMillisecond);

// utime + stime of every thread of the process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BoardWaitingAtAPrompt(benchmark::State& state) {
  for (auto _ : state) {
    driver::PtySession session(board);
    if (!session.read_until("Enter a username: ")) state.SkipWithError("no sign-in prompt");
    const long before = cpu_ticks(session.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used =
        static_cast<double>(cpu_ticks(session.pid()) - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
    state.SetIterationTime(seconds);
    state.counters["cpu_percent"] = 100 * used / seconds;
  }
}
BENCHMARK(BoardWaitingAtAPrompt)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void WholeVisitPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
    driver::PtySession session(board);
    const std::pair<const char*, const char*> answers[] = {
        {"Enter a username: ", "Ann\r"}, {"> ", "3\r"}, {"> ", "1\r"}, {"> ", "2\r"}, {"> ", "4\r"}};
    for (const auto& [prompt, answer] : answers) {
      if (!session.read_until(prompt)) state.SkipWithError("a prompt did not come");
      session.send(answer);
    }
    if (!session.read_until("Press any key to continue")) state.SkipWithError("no farewell");
    state.counters["peak_mib"] = static_cast<double>(peak_resident_kib(session.pid())) / 1024;
    session.send("k");
    session.wait_exit();
  }
}
BENCHMARK(WholeVisitPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps each run's time and counters so the figures can be set against their bounds at the end.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string& args = run.run_name.args;
      const std::string name = run.run_name.function_name + (args.empty() ? "" : "/" + args);
      if (run.error_occurred && name == "WholeRunShowingA64MiBBody") whole_run_failed_ = true;
      times_[name] = run.GetAdjustedRealTime();
      for (const auto& [counter_name, counter] : run.counters) counters_[name + " " + counter_name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  int print_figures() {
    int failed = 0;
    auto figure = [&](const std::string& what, double value, const char* bound_text, bool met) {
      std::printf("%-58s %10.3f  %s  %s\n", what.c_str(), value, bound_text, met ? "met" : "NOT MET");
      failed += met ? 0 : 1;
    };
    std::printf("\nFigures\n");
    // A figure whose benchmarks were filtered out is not printed.
    for (const std::string kind : {"TextAnswerLine", "MenuChoiceLine"}) {
      if (!times_.count(kind + "/65536") || !times_.count(kind + "/1048576")) continue;
      const double ratio = times_[kind + "/1048576"] / times_[kind + "/65536"];
      figure(kind + ": time of 1 MiB / time of 64 KiB", ratio, "(bound 20; 16 is linear)", ratio <= 20);
    }
    if (times_.count("PlainReadLoop") && times_.count("MessageReader")) {
      const double ratio = times_["MessageReader"] / times_["PlainReadLoop"];
      figure("MessageReader on a 64 MiB body / PlainReadLoop of 64 KiB reads", ratio, "(bound 3)", ratio <= 3);
    }
    if (times_.count("PlainReadLoopIntoNewText") && times_.count("MessageReader")) {
      const double ratio = times_["MessageReader"] / times_["PlainReadLoopIntoNewText"];
      std::printf("%-58s %10.3f  (for context: the same loop storing the bytes)\n",
                  "MessageReader / PlainReadLoopIntoNewText", ratio);
    }
    if (whole_run_failed_) figure("64 MiB body shown: a run failed", 0, "(must end with exit status 0)", false);
    if (const auto ratio = counters_.find("WholeRunShowingA64MiBBody ratio"); ratio != counters_.end()) {
      figure("64 MiB body shown: CPU of the visit less one without it / cat", ratio->second, "(bound 3)",
             ratio->second > 0 && ratio->second <= 3);
      std::printf("%-58s %10.3f  (for context: the same bytes stored by a plain loop)\n",
                  "  a plain loop into fresh memory 2.1 s into its run / cat",
                  counters_["WholeRunShowingA64MiBBody fresh_ratio"]);
      const double over = counters_["WholeRunShowingA64MiBBody peak_over_body_mib"];
      figure("peak memory of that visit above its 64 MiB body, MiB", over, "(bound 16)", over <= 16);
    }
    if (const auto cpu = counters_.find("BoardWaitingAtAPrompt cpu_percent"); cpu != counters_.end()) {
      figure("CPU of the board waiting 10 s at a prompt, % of one core", cpu->second, "(bound 1)", cpu->second < 1);
    }
    if (const auto peak = counters_.find("WholeVisitPeakMemory peak_mib"); peak != counters_.end()) {
      figure("peak memory of a whole visit, MiB", peak->second, "(goal 16)", peak->second > 0 && peak->second < 16);
    }
    return failed;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> counters_;
  bool whole_run_failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.print_figures() == 0 ? 0 : 1;
}
