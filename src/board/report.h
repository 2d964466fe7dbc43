#pragma once

#include "error/error_state.h"
#include "text.h"

namespace board {

// How the run is ended after No; never returns.
using CloseProgram = void (*)();
// The program name the process was started with, and the end of the run after No.
void set_report_context(Text program_name, CloseProgram close_program);

// Reports a pending error in the error question box; returns only after Yes.
void step_end_check(StepLine line);

}  // namespace board
