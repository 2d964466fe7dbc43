/*
 * Tests how board errors become report texts and how the report shows them. report_title,
 * report_text and error_description build the boxes' words from an error code, a step number and
 * the program path. Codes 300 to 315 take a critical form with no question. step_end_check shows a
 * pending error once the event flag is set, then either returns, calls the close hook, or shows a
 * critical box and calls the end hook. The Reporting fixture puts in fake boxes and hooks that
 * record into file-level state and throw instead of ending. So SetUp must reset that state and the
 * error state, and TearDown must put the real console boxes back for the tests that follow.
 */
#include "board/report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board/error_descriptions.h"
#include "support/memory_console.h"

using namespace std::string_literals;

namespace board {
namespace {

TEST(ReportTexts, TheWorkedExampleNamesCodeStepDescriptionAndProgram) {
  // The title keeps only the part of the program path after its last separator.
  EXPECT_EQ(report_title(53, "D:\\Boards\\board.exe"), "Unhandled Error #53 - board.exe");
  EXPECT_EQ(report_title(53, "board"), "Unhandled Error #53 - board");
  // Lines are joined by LF: the step as "Line: <n> (in main module)", then the description, then
  // the question.
  EXPECT_EQ(report_text(53, 84), "Line: 84 (in main module)\nFile not found\nContinue?");
}

TEST(ReportTexts, ShortProgramNameIsEverythingAfterTheLastSeparatorOfEitherKind) {
  const struct {
    const char* program_name;
    const char* short_name;
  } cases[] = {
      {"board", "board"},
      {"D:\\Boards\\board.exe", "board.exe"},
      {"D:/Boards\\old/board.exe", "board.exe"},
      {"D:board.exe", "D:board.exe"},
      {"/opt/board/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program_name);
    // Only slash and backslash count as separators, so a drive colon stays in the name and a
    // trailing separator leaves an empty name.
    EXPECT_EQ(short_program_name(c.program_name), c.short_name);
    EXPECT_EQ(report_title(3, c.program_name), "Unhandled Error #3 - "s + c.short_name);
  }
}

TEST(ReportTexts, DescriptionTableAtItsEdges) {
  const struct {
    ErrorCode code;
    const char* description;
  } cases[] = {
      {0, "No error"},
      {3, "RETURN without GOSUB"},
      {10, "Duplicate definition"},
      {11, "Unprintable error"},
      {76, "Path not found"},
      {77, "Unprintable error"},
      {257, "Unprintable error"},
      {258, "Invalid handle"},
      {299, "Unprintable error"},
      {300, "Memory region out of range"},
      {315, "_ASSERT failed (check console for description)"},
      {316, "Unprintable error"},
      {-1, "Unprintable error"},
      {2147483647, "Unprintable error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Codes between the listed ranges, such as 11, 77, 257 and 299, and negative or very large
    // codes all fall back to "Unprintable error".
    EXPECT_EQ(error_description(c.code), c.description);
  }
}

TEST(ReportTexts, CodesOutsideTheTableAreShownUnprintableInTheQuestionBox) {
  EXPECT_EQ(report_title(316, "board"), "Unhandled Error #316 - board");
  EXPECT_EQ(report_text(316, 0), "Line: 0 (in main module)\nUnprintable error\nContinue?");
  // The step is printed in full even at the largest 32-bit unsigned value.
  EXPECT_EQ(report_text(70, 4294967295u), "Line: 4294967295 (in main module)\nPermission denied\nContinue?");
}

TEST(ReportTexts, CodesFrom300To315TakeTheCriticalForm) {
  const struct {
    ErrorCode code;
    bool critical;
    const char* title;
    const char* text;
  } cases[] = {
      {299, false, "Unhandled Error #299 - board", "Line: 9 (in main module)\nUnprintable error\nContinue?"},
      {300, true, "Critical Error #300 - board", "Line: 9 (in main module)\nMemory region out of range"},
      {314, true, "Critical Error #314 - board", "Line: 9 (in main module)\n_ASSERT failed"},
      {315, true, "Critical Error #315 - board",
       "Line: 9 (in main module)\n_ASSERT failed (check console for description)"},
      {316, false, "Unhandled Error #316 - board", "Line: 9 (in main module)\nUnprintable error\nContinue?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Critical codes get a "Critical Error" title and no "Continue?" line, because no answer is
    // asked for.
    EXPECT_EQ(reported_as_critical(c.code), c.critical);
    EXPECT_EQ(report_title(c.code, "board"), c.title);
    EXPECT_EQ(report_text(c.code, 9), c.text);
  }
}

TEST(ReportTexts, ATitleLongerThan127BytesIsCutTo127) {
  const std::string prefix = "Unhandled Error #53 - ";
  // The prefix is 22 bytes, so fits is 105 bytes of b and a title with it comes to exactly 127.
  const std::string fits(127 - prefix.size(), 'b');
  EXPECT_EQ(report_title(53, "/bin/" + fits), prefix + fits);
  EXPECT_EQ(report_title(53, "/bin/" + fits + "c"), prefix + fits);
  EXPECT_EQ(report_title(53, "/bin/" + fits + std::string(500, 'c')), prefix + fits);
  // A character of several bytes that would be split is left out whole.
  const std::string name = std::string(fits.size() - 1, 'b') + "\xC3\xA9" + "x";
  // The name has no separator, so it is all kept until the cut at 127 falls after the first byte
  // of the two-byte character (22 + 104 + 1). Both of its bytes go, and the title ends at 126
  // bytes.
  EXPECT_EQ(report_title(53, name), prefix + std::string(fits.size() - 1, 'b'));
  // Bytes that are no such character are cut where they stand.
  const std::string latin = std::string(fits.size() - 1, 'b') + "\xE9\xE9";
  EXPECT_EQ(report_title(53, latin), prefix + std::string(fits.size() - 1, 'b') + "\xE9");
}

// The boxes as the report sees them: what they were shown, and the answer the test chose.
struct Shown {
  std::string title;
  std::string text;
};
// File-level so that the plain functions passed as boxes and hooks can reach them; SetUp resets
// each of them before every test.
std::vector<Shown> questions;
std::vector<Shown> critical_boxes;
console::BoxAnswer answer = console::BoxAnswer::yes;
int close_program_calls = 0;

// Thrown by the fakes in place of closing the program or ending the process, so a test can catch
// the end with EXPECT_THROW and go on checking.
struct ProgramClosed {};
struct ProcessEnded {};

console::BoxAnswer fake_question(TextView title, TextView text, console::Output&, console::Input&) {
  questions.push_back({Text(title), Text(text)});
  return answer;
}
void fake_critical(TextView title, TextView text, console::Output&, console::Input&) {
  critical_boxes.push_back({Text(title), Text(text)});
}
void fake_close_program() {
  // Counts before throwing, so a test can tell that the close hook was called once and not
  // skipped.
  ++close_program_calls;
  throw ProgramClosed{};
}
[[noreturn]] void fake_end_of_process() { throw ProcessEnded{}; }
[[noreturn]] void input_never_ends() { std::abort(); }

class Reporting : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_event_flag();
    clear_pending_error();
    questions.clear();
    critical_boxes.clear();
    answer = console::BoxAnswer::yes;
    close_program_calls = 0;
    // Gives the report the program path used in every title, the fixture's console and the close
    // hook.
    set_report_context("D:\\Boards\\board.exe", console.out(), console.in(), fake_close_program);
    set_report_boxes(fake_question, fake_critical);
    // No critical reporter is set by default, so only the tests that install report_critical_error
    // send critical codes through it; the end hook always throws ProcessEnded.
    set_critical_error_road(nullptr, fake_end_of_process);
  }
  void TearDown() override {
    // Puts back the console boxes, so a later test that does not set its own boxes does not write
    // into this file's vectors.
    set_report_boxes(console::show_error_question, console::show_critical_error);
    set_critical_error_road(nullptr, nullptr);
    clear_event_flag();
    clear_pending_error();
  }

  MemoryConsole console{"", input_never_ends};
};

TEST_F(Reporting, YesClearsTheErrorAndTheStepEndCheckReturns) {
  raise_error_code(53);
  step_end_check(84);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Unhandled Error #53 - board.exe");
  EXPECT_EQ(questions[0].text, "Line: 84 (in main module)\nFile not found\nContinue?");
  // Yes clears both the pending error and the event flag, and the check returns to the run.
  EXPECT_FALSE(error_pending());
  EXPECT_FALSE(event_flag());
  EXPECT_EQ(close_program_calls, 0);
  // The next error of a later step is reported in its own right.
  raise_error_code(52);
  step_end_check(85);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].text, "Line: 85 (in main module)\nBad file name or number\nContinue?");
}

TEST_F(Reporting, NoEndsTheRunWithTheErrorStillPending) {
  answer = console::BoxAnswer::no;
  raise_error_code(3);
  EXPECT_THROW(step_end_check(46), ProgramClosed);
  EXPECT_EQ(close_program_calls, 1);
  EXPECT_EQ(questions.size(), 1u);
  // After a no the code stays pending and the event flag is cleared, and the close hook ends the
  // run once.
  EXPECT_EQ(pending_error(), 3);
  EXPECT_TRUE(error_pending());
  EXPECT_FALSE(event_flag());
}

TEST_F(Reporting, ASecondCodeOfTheSameStepIsDropped) {
  raise_error_code(53);
  raise_error_code(52);
  raise_error_code(0);
  // The first code of a step is kept; later ones, 0 included, change nothing.
  EXPECT_EQ(pending_error(), 53);
  step_end_check(84);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Unhandled Error #53 - board.exe");
}

TEST_F(Reporting, ZeroAndNegativeCodesAreRaisedAsIllegalFunctionCall) {
  // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
  // int; every such code is held as 5.
  for (ErrorCode code : {0, -7, -2147483647 - 1}) {
    SCOPED_TRACE(code);
    questions.clear();
    raise_error_code(code);
    EXPECT_EQ(pending_error(), 5);
    step_end_check(31);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Unhandled Error #5 - board.exe");
    EXPECT_EQ(questions[0].text, "Line: 31 (in main module)\nIllegal function call\nContinue?");
  }
}

TEST_F(Reporting, WithoutTheEventFlagTheCheckShowsNothing) {
  // With the event flag clear the check shows no box at all, whatever step is passed.
  step_end_check(0);
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(critical_boxes.empty());
}

TEST_F(Reporting, CriticalFormEndsInItsOwnBoxAndAsksNothing) {
  raise_error_code(300);
  // A critical code shows its critical box and goes to the end hook; neither the question nor the
  // close hook is used.
  EXPECT_THROW(step_end_check(12), ProcessEnded);
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(close_program_calls, 0);
  ASSERT_EQ(critical_boxes.size(), 1u);
  EXPECT_EQ(critical_boxes[0].title, "Critical Error #300 - board.exe");
  EXPECT_EQ(critical_boxes[0].text, "Line: 12 (in main module)\nMemory region out of range");
}

void critical_box_that_runs_out(TextView title, TextView text, console::Output& out, console::Input& in) {
  fake_critical(title, text, out, in);
  // Raises out_of_memory while its box is up, to test a second error that arrives during the
  // critical report.
  raise_error_code(out_of_memory);
}

TEST_F(Reporting, StorageThatRunsOutInsideTheCriticalFormEndsTheRunWithoutASecondBox) {
  set_critical_error_road(report_critical_error, fake_end_of_process);
  set_report_boxes(fake_question, critical_box_that_runs_out);
  raise_error_code(300);
  // The nested out_of_memory ends the run through the end hook, and no second critical box is
  // shown for it.
  EXPECT_THROW(step_end_check(12), ProcessEnded);
  ASSERT_EQ(critical_boxes.size(), 1u);
  EXPECT_EQ(critical_boxes[0].title, "Critical Error #300 - board.exe");
}

TEST_F(Reporting, CriticalErrorsOfStackAndStorageHaveBoxesOfTheirOwn) {
  report_critical_error(out_of_stack_space);
  report_critical_error(out_of_memory);
  ASSERT_EQ(critical_boxes.size(), 2u);
  // The stack error's title has no number, while the memory error's title carries #12.
  EXPECT_EQ(critical_boxes[0].title, "Critical Error");
  EXPECT_EQ(critical_boxes[0].text, "Out of stack space");
  EXPECT_EQ(critical_boxes[1].title, "Critical Error #12");
  EXPECT_EQ(critical_boxes[1].text, "Out of memory");
}

TEST_F(Reporting, RaisingACriticalCodeGoesStraightToItsBoxWhateverIsPending) {
  set_critical_error_road(report_critical_error, fake_end_of_process);
  raise_error_code(53);
  // With the critical reporter installed, raising a critical code shows its box and ends at once,
  // without waiting for a step end check.
  EXPECT_THROW(raise_error_code(out_of_stack_space), ProcessEnded);
  ASSERT_EQ(critical_boxes.size(), 1u);
  EXPECT_EQ(critical_boxes[0].title, "Critical Error");
  // The earlier code 53 stays pending, untouched by the critical report.
  EXPECT_EQ(pending_error(), 53);
}

}  // namespace
}  // namespace board
