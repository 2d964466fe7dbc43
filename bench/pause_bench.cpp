// How long the one-second pause really lasts: prints each of a few runs and their spread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "console/pause.h"

namespace {

// Reset before each run, so each printed count covers only the calls that pause_seconds made to
// count_check during that one pause.
int checks = 0;
void count_check(StepLine) { ++checks; }

}  // namespace

int main(int argc, char** argv) {
  // A non-number argument gives 0 runs, which leaves lengths empty; the early return below then
  // keeps minmax_element off an empty range.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<double> lengths;
  for (int run = 0; run < runs; ++run) {
    checks = 0;
    const auto start = std::chrono::steady_clock::now();
    console::pause_seconds(1, count_check);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    lengths.push_back(took.count());
    std::printf("pause %2d: %8.3f ms, %d step-end checks\n", run + 1, took.count(), checks);
  }
  if (lengths.empty()) return 0;
  // The spread is the shortest and longest run, printed against the goal.
  const auto [shortest, longest] = std::minmax_element(lengths.begin(), lengths.end());
  std::printf("shortest %.3f ms, longest %.3f ms (goal: 1000 to 1010 ms)\n", *shortest, *longest);
  return 0;
}
