/*
 * Turns a pending error into a box and then resumes or ends the run by the answer.
 * set_report_context must run before any report, because the console pointers and the close hook
 * it stores start null and are dereferenced without a check. set_report_boxes swaps in other box
 * functions. step_end_check leads to report_pending_error, which builds the box's title and text
 * with the helpers at the end.
 */
#include "board/report.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "board/error_descriptions.h"

namespace board {
namespace {

Text program_name;
console::Output* box_out = nullptr;
console::Input* box_in = nullptr;
CloseProgram close_program = nullptr;
QuestionBox question_box = console::show_error_question;
CriticalBox critical_box = console::show_critical_error;

// A desktop window's title has room for no more; a character that sends several bytes is not
// split.
constexpr std::size_t longest_title = 127;

bool continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Cuts at byte 127 but backs up over at most three continuation bytes. For example, with a lead
// byte at 125 and continuation bytes at 126 and 127, 125 bytes are kept.
Text cut_title(Text title) {
  if (title.size() <= longest_title) return title;
  std::size_t end = longest_title;
  std::size_t start = end;
  while (start > end - 3 && continuation_byte(title[start])) --start;
  if (continuation_byte(title[end]) && static_cast<unsigned char>(title[start]) >= 0xC0) end = start;
  title.resize(end);
  return title;
}

Text unsigned_decimal(std::uint32_t number) { return std::to_string(number); }

}  // namespace

void set_report_context(Text name, console::Output& out, console::Input& in, CloseProgram close) {
  program_name = std::move(name);
  box_out = &out;
  box_in = &in;
  close_program = close;
}

void set_report_boxes(QuestionBox question, CriticalBox critical) {
  question_box = question;
  critical_box = critical;
}

void step_end_check(StepLine line) {
  if (!event_flag()) return;
  clear_event_flag();
  if (!error_pending()) return;
  report_pending_error(line);
}

void report_pending_error(StepLine line) {
  const ErrorCode code = pending_error();
  const Text text = report_text(code, line);
  const Text title = report_title(code, program_name);
  // Codes 300 to 315 get only the critical box, and the critical road ends the process, so they
  // never reach the question.
  if (reported_as_critical(code)) {
    claim_critical_road();
    critical_box(title, text, *box_out, *box_in);
    end_after_critical_error();
  }
  // Yes clears the error, so the next step's check finds nothing pending; any other answer closes
  // the program.
  if (question_box(title, text, *box_out, *box_in) == console::BoxAnswer::yes) {
    clear_pending_error();
    return;
  }
  close_program();
  std::abort();  // the end of the run never returns
}

void report_critical_error(ErrorCode code) {
  // Only these two codes show a box; any other code returns with nothing shown.
  if (code == out_of_stack_space) critical_box("Critical Error", "Out of stack space", *box_out, *box_in);
  if (code == out_of_memory) critical_box("Critical Error #12", "Out of memory", *box_out, *box_in);
}

TextView short_program_name(TextView name) {
  const std::size_t separator = name.find_last_of("/\\");
  return separator == TextView::npos ? name : name.substr(separator + 1);
}

bool reported_as_critical(ErrorCode code) { return code >= 300 && code <= 315; }

// Code 5 with the name "/usr/bin/board" gives "Unhandled Error #5 - board".
Text report_title(ErrorCode code, TextView name) {
  const char* kind = reported_as_critical(code) ? "Critical Error #" : "Unhandled Error #";
  return cut_title(kind + unsigned_decimal(static_cast<std::uint32_t>(code)) + " - " + Text(short_program_name(name)));
}

// The closing question is added only for codes that get the question box.
Text report_text(ErrorCode code, StepLine line) {
  return "Line: " + unsigned_decimal(line) + " (in main module)\n" + Text(error_description(code)) +
         (reported_as_critical(code) ? "" : "\nContinue?");
}

}  // namespace board
