#pragma once

#include "console/question_box.h"
#include "error/error_state.h"
#include "text.h"

namespace board {

// How the run is ended after No; never returns.
using CloseProgram = void (*)();
// The program name the process was started with, the console on which the boxes are shown when
// there is no desktop, and the end of the run after No.
void set_report_context(Text program_name, console::Output& out, console::Input& in, CloseProgram close_program);

// The boxes the report shows; the console layer's own unless a test hands in others. The
// critical box returns once it has been seen, and the critical error's road ends the process.
using QuestionBox = console::BoxAnswer (*)(TextView title, TextView text, console::Output& out, console::Input& in);
using CriticalBox = void (*)(TextView title, TextView text, console::Output& out, console::Input& in);
void set_report_boxes(QuestionBox question, CriticalBox critical);

// Run after a numbered step that has set the event flag; returns only when the script goes on.
void step_end_check(StepLine line);
// Asks about the pending error; returns only after Yes, which clears it.
void report_pending_error(StepLine line);
// The box of a critical error raised anywhere, on the road that then ends the process.
void report_critical_error(ErrorCode code);

// The last component of the program name, after its last slash or backslash.
TextView short_program_name(TextView program_name);
// The texts of the box for code at a step; codes 300 to 315 take the critical form.
Text report_title(ErrorCode code, TextView program_name);
Text report_text(ErrorCode code, StepLine line);
bool reported_as_critical(ErrorCode code);

}  // namespace board
