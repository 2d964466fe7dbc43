// A small program for end-to-end tests of the boxes, reached the way the board reaches them:
//   box_entry report CODE LINE   raises CODE, runs the step-end check of step LINE, then prints
//                                "next step" as the step after it would
//   box_entry critical CODE      raises a critical CODE
//   box_entry out-of-memory      asks for more storage than there is
//   box_entry out-of-memory-in-box
//                                the same, with a box that prints and then asks for too much too
//   box_entry out-of-memory-on-two-threads
//                                two threads ask for too much at once, with a box that prints
//                                when it begins and, 200 ms later, when it ends
// Every end is the board's own: exit status 0 with standard output written out.

#include <signal.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "board/report.h"
#include "console/output.h"
#include "console/process.h"
#include "error/error_state.h"

namespace {

[[noreturn]] void close_program();

console::Output out = console::open_standard_output();
console::Input in = console::open_standard_input(close_program);

[[noreturn]] void end_process() { console::end_process(out); }
void close_program() { end_process(); }

ErrorCode number(const char* text) { return static_cast<ErrorCode>(std::strtol(text, nullptr, 10)); }

char* volatile kept = nullptr;  // kept where the compiler must assume it is looked at

void ask_for_too_much() {
  volatile std::size_t too_much = std::size_t{1} << 62;
  kept = new char[too_much];
}

// A prompt stays in the buffer of a redirected output until a line end or the end of the process.
void box_that_runs_out_too(ErrorCode) {
  out.print_prompt("the box ");
  ask_for_too_much();
}

void slow_box(ErrorCode) {
  out.print_line("the box begins");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  out.print_line("the box ends");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  out.select_console();
  board::set_report_context(argc > 0 ? argv[0] : "", out, in, close_program);
  set_critical_error_road(board::report_critical_error, end_process);
  raise_out_of_memory_when_storage_fails();

  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report" && argc == 4) {
    raise_error_code(number(argv[2]));
    board::step_end_check(static_cast<StepLine>(std::strtoul(argv[3], nullptr, 10)));
    out.print_line("next step");
    end_process();
  }
  if (mode == "critical" && argc == 3) raise_error_code(number(argv[2]));
  if (mode == "out-of-memory") ask_for_too_much();
  if (mode == "out-of-memory-in-box") {
    set_critical_error_road(box_that_runs_out_too, end_process);
    out.print_prompt("before ");
    ask_for_too_much();
  }
  if (mode == "out-of-memory-on-two-threads") {
    set_critical_error_road(slow_box, end_process);
    std::barrier both(2);
    std::thread other([&] {
      both.arrive_and_wait();
      ask_for_too_much();
    });
    both.arrive_and_wait();
    ask_for_too_much();
  }
  std::fputs("usage: box_entry report CODE LINE | critical CODE | out-of-memory[-in-box|-on-two-threads]\n", stderr);
  return 2;
}
