// The board's figures: the typed-answer scanner's growth, the message reader against a plain read
// loop, the two long roads of a visit (a message read and shown, a message typed and stored)
// against plain loops that do the least the work needs, the CPU that a waiting prompt uses and
// the peak memory of a whole visit. Each is printed with the bound it must meet.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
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
const std::string plain_read_loop = PLAIN_READ_LOOP;
const std::string plain_typed_loop = PLAIN_TYPED_LOOP;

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
// input fed through a pipe from a file and its output thrown away; nothing for a run that did not
// end with exit status 0. The child's peak counts what it held before it started the program, so
// the benchmark holds no long text while it runs one.
struct RunCost {
  bool ended_well = false;
  double cpu_seconds = 0;
  double peak_mib = 0;
};

RunCost cost_of_run(const std::vector<std::string>& args, const std::string& input_path,
                    const std::string& output_path = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int typed[2];
  const int input = open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0 || pipe2(typed, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(typed[0], 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(typed[0]);
  // Fed from a thread of the benchmark, so that none of the feeding is counted to the program.
  std::thread feeder([&] {
    static char block[64 << 10];
    for (ssize_t got; (got = read(input, block, sizeof block)) > 0;) {
      if (write(typed[1], block, static_cast<std::size_t>(got)) != got) break;
    }
    close(typed[1]);
    close(input);
  });
  int status = 0;
  rusage usage{};
  const bool reaped = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
  feeder.join();
  if (!reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return {true, seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One program run of a road figure: its command line and the file of what is typed to it.
struct Run {
  std::vector<std::string> args;
  std::string input_path;
};

// A road as a user travels it, against the least any program must do for the same work: the
// board's visit with the long answer less the same visit with a one-byte one, over the plain
// loop on the long answer less the same loop on the one-byte one. Each is the median of seven
// runs, taken in turn so that a busy moment of the machine falls on all of them alike; the
// plain loops wait before the work as long as the board's pauses make it wait. After its first
// long visit the board must show that it did the work, or the figure would stand for nothing.
void measure_road(benchmark::State& state, const Run& board_long, const Run& board_short, const Run& loop_long,
                  const Run& loop_short, const std::function<bool()>& board_did_the_work) {
  for (auto _ : state) {
    std::vector<double> costs[4], board_peaks, loop_peaks;
    for (int round = 0; round < 7; ++round) {
      const Run* runs[] = {&board_long, &board_short, &loop_long, &loop_short};
      for (int which = 0; which < 4; ++which) {
        const RunCost cost = cost_of_run(runs[which]->args, runs[which]->input_path);
        if (!cost.ended_well || (which == 0 && round == 0 && !board_did_the_work())) {
          state.SkipWithError("a run did not end with exit status 0 or did not do the work");
          return;
        }
        costs[which].push_back(cost.cpu_seconds);
        if (which == 0) board_peaks.push_back(cost.peak_mib);
        if (which == 2) loop_peaks.push_back(cost.peak_mib);
      }
    }
    const double board_ms = 1000 * (median(costs[0]) - median(costs[1]));
    const double loop_ms = 1000 * (median(costs[2]) - median(costs[3]));
    state.counters["board_ms"] = board_ms;
    state.counters["loop_ms"] = loop_ms;
    state.counters["ratio"] = loop_ms > 0 ? board_ms / loop_ms : 0;
    state.counters["board_peak_mib"] = median(board_peaks);
    state.counters["loop_peak_mib"] = median(loop_peaks);
  }
}

constexpr std::size_t long_body = 64 << 20;

// A visit that reads the 64 MiB message and shows it.
void ReadRoad(benchmark::State& state) {
  TempFolder folder;
  const std::string one_byte = folder / "one-byte.txt";
  write_file(one_byte, "\"Ann\",\"Subject\",\"x\"\r\n");
  const std::string long_visit = folder / "long-visit.txt";
  const std::string short_visit = folder / "short-visit.txt";
  const std::string nothing = folder / "nothing.txt";
  write_file(long_visit, "Ann\n2\n" + big_message() + "\n4\nk");
  write_file(short_visit, "Ann\n2\n" + one_byte + "\n4\nk");
  write_file(nothing, "");
  // The figure stands only for a visit that shows the whole body.
  const std::string shown = folder / "shown.txt";
  const auto showed_the_body = [&] {
    return cost_of_run({board}, long_visit, shown).ended_well && std::filesystem::file_size(shown) > long_body;
  };
  measure_road(state, {{board}, long_visit}, {{board}, short_visit}, {{plain_read_loop, big_message()}, nothing},
               {{plain_read_loop, one_byte}, nothing}, showed_the_body);
}
BENCHMARK(ReadRoad)->Iterations(1)->Unit(benchmark::kMillisecond);

// A visit that writes a message whose body is 64 MiB typed on piped standard input.
void TypedRoad(benchmark::State& state) {
  TempFolder folder;
  const std::string message = folder / "typed.txt";
  const std::string long_visit = folder / "long-visit.txt";
  const std::string short_visit = folder / "short-visit.txt";
  const auto visit = [&](const Text& typed_body) {
    return "Ann\n1\n" + message + "\nSubject\n" + typed_body + "\n4\nk";
  };
  {
    Text body;
    const TextView letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    while (body.size() < long_body) body += letters;
    body.resize(long_body);
    write_file(long_visit, visit(body));
    write_file(short_visit, visit("x"));
  }
  const auto stored_whole = [&] {
    return std::filesystem::file_size(message) == long_body + std::size("\"Ann\",\"Subject\",\"\"\r\n") - 1;
  };
  measure_road(state, {{board}, long_visit}, {{board}, short_visit}, {{plain_typed_loop}, long_visit},
               {{plain_typed_loop}, short_visit}, stored_whole);
}
BENCHMARK(TypedRoad)->Iterations(1)->Unit(benchmark::kMillisecond);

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
      if (run.error_occurred) failed_runs_.insert(name);
      times_[name] = run.GetAdjustedRealTime();
      for (const auto& [counter_name, counter] : run.counters) counters_[name + " " + counter_name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // A road's CPU ratio to its plain loop, and the peak memory of the board's long visit against
  // so many bodies and 16 MiB.
  template <typename Figure>
  void road_figures(const std::string& road, const std::string& what, double bound, double bodies, Figure& figure) {
    if (failed_runs_.count(road)) figure(what + ": a run failed", 0, "(must end well)", false);
    const auto ratio = counters_.find(road + " ratio");
    if (ratio == counters_.end()) return;
    char bound_text[64];
    std::snprintf(bound_text, sizeof bound_text, "(bound %g)", bound);
    figure(what + ": CPU / plain loop's", ratio->second, bound_text, ratio->second > 0 && ratio->second <= bound);
    std::printf("%-58s %10.1f ms against %.1f ms\n", "  the board's CPU for it, less a one-byte visit",
                counters_[road + " board_ms"], counters_[road + " loop_ms"]);
    const double peak = counters_[road + " board_peak_mib"];
    const double peak_bound = bodies * static_cast<double>(long_body >> 20) + 16;
    std::snprintf(bound_text, sizeof bound_text, "(bound %g; plain loop %.1f)", peak_bound,
                  counters_[road + " loop_peak_mib"]);
    figure("  peak memory of that visit, MiB", peak, bound_text, peak > 0 && peak <= peak_bound);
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
    road_figures("ReadRoad", "64 MiB message read and shown", 1.5, 1, figure);
    road_figures("TypedRoad", "64 MiB message body typed and stored", 3, 2, figure);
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
  std::set<std::string> failed_runs_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a program that ends before it has read all of its input
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.print_figures() == 0 ? 0 : 1;
}
