#include "board/report.h"

#include <utility>

namespace board {
namespace {

Text program_name;
CloseProgram close_program = nullptr;

}  // namespace

void set_report_context(Text name, CloseProgram close) {
  program_name = std::move(name);
  close_program = close;
}

void step_end_check(StepLine) {
  if (!event_flag()) return;
  clear_event_flag();
  if (!error_pending()) return;
  clear_pending_error();
}

}  // namespace board
