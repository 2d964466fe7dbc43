#pragma once

#include "console/question_box.h"
#include "error/error_state.h"
#include "text.h"

namespace board {

// How the run is ended after No; never returns.
using CloseProgram = void (*)();
// The program name the process was started with, and the end of the run after No.
void set_report_context(Text program_name, CloseProgram close_program);

// The boxes the report shows; the console layer's own unless a test hands in others. The
// critical box must not return.
using QuestionBox = console::BoxAnswer (*)(TextView title, TextView text);
using CriticalBox = void (*)(TextView title, TextView text);
void set_report_boxes(QuestionBox question, CriticalBox critical);

// Run after a numbered step that has set the event flag; returns only when the script goes on.
void step_end_check(StepLine line);
// Asks about the pending error; returns only after Yes, which clears it.
void report_pending_error(StepLine line);
// The box of a critical error raised anywhere; the process ends in it.
[[noreturn]] void report_critical_error(ErrorCode code);

// The last component of the program name, after its last slash or backslash.
TextView short_program_name(TextView program_name);
// The texts of the box for code at a step; codes 300 to 315 take the critical form.
Text report_title(ErrorCode code, TextView program_name);
Text report_text(ErrorCode code, StepLine line);
bool reported_as_critical(ErrorCode code);

}  // namespace board
