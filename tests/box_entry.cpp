// A small program for end-to-end tests of the boxes, reached the way the board reaches them:
//   box_entry report CODE LINE   raises CODE, runs the step-end check of step LINE, then prints
//                                "next step" as the step after it would
//   box_entry critical CODE      raises a critical CODE
//   box_entry out-of-memory      asks for more storage than there is
// Every end is the board's own: exit status 0 with standard output written out.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "board/report.h"
#include "console/output.h"
#include "console/process.h"
#include "error/error_state.h"

namespace {

[[noreturn]] void close_program() { console::end_process(); }

ErrorCode number(const char* text) { return static_cast<ErrorCode>(std::strtol(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  console::standard_input(close_program);
  console::standard_output().select_console();
  board::set_report_context(argc > 0 ? argv[0] : "", close_program);
  set_critical_error_action(board::report_critical_error);
  raise_out_of_memory_when_storage_fails();

  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "report" && argc == 4) {
    raise_error_code(number(argv[2]));
    board::step_end_check(static_cast<StepLine>(std::strtoul(argv[3], nullptr, 10)));
    console::standard_output().print_line("next step");
    console::end_process();
  }
  if (mode == "critical" && argc == 3) raise_error_code(number(argv[2]));
  if (mode == "out-of-memory") {
    volatile std::size_t too_much = std::size_t{1} << 62;
    char* storage = new char[too_much];
    storage[0] = 1;
  }
  std::fputs("usage: box_entry report CODE LINE | critical CODE | out-of-memory\n", stderr);
  return 2;
}
