/*
 * Runs a visit to the board as a fixed sequence of numbered steps, each followed by the
 * end-of-step check, which may report a pending error under that step's number. run plays the
 * start block once, then loops over labels: each label function runs its steps and returns the
 * label to go to next. dispatch pushes a return point onto returns_ and return_to pops one, so the
 * menus' entries and the pages' exits pair up. The answers are members, so they persist from one
 * pass through a page to the next.
 */
#include "board/script.h"

#include <cstdlib>

#include "board/message.h"
#include "board/report.h"
#include "console/answers.h"
#include "console/pause.h"
#include "console/sound.h"

namespace board {

using console::beep;
using console::take_menu_choice;
using console::take_text_answer;

constexpr char feedback_address[] = "https://tarnwick.example/feedback";

void Script::run() {
  start_block();
  // The loop has no exit, because log_out ends the run itself, which is also why its case needs no
  // break.
  for (Label next = Label::main_menu;;) {
    switch (next) {
      case Label::main_menu: next = main_menu(); break;
      case Label::message_writer: next = message_writer(); break;
      case Label::message_reader: next = message_reader(); break;
      case Label::doors_menu: next = doors_menu(); break;
      case Label::placeholder_game: next = placeholder_game(); break;
      case Label::log_out: log_out();
    }
  }
}

void Script::start_block() {
  step(7, [&] { out_.select_console(); });
  step(10, [&] { out_.set_console_title("Kez's BBS"); });
  step(12, [&] { beep(); });
  step(13, [&] { out_.print_line("Welcome to..."); });
  step(14, [&] { out_.print_line(" #     #               ###"); });
  step(15, [&] { out_.print_line(" #    #  ###### ###### ###  ####"); });
  step(16, [&] { out_.print_line(" #   #   #          #   #  #"); });
  step(17, [&] { out_.print_line(" ####    #####     #   #    ####"); });
  step(18, [&] { out_.print_line(" #   #   #        #             #"); });
  step(19, [&] { out_.print_line(" #    #  #       #         #    #"); });
  step(20, [&] { out_.print_line(" #     # ###### ######      ####"); });
  step(21, [&] { out_.print_empty_line(); });
  step(22, [&] { out_.print_line(" ######  ######   #####     ###"); });
  step(23, [&] { out_.print_line(" #     # #     # #     #    ###"); });
  step(24, [&] { out_.print_line(" #     # #     # #          ###"); });
  step(25, [&] { out_.print_line(" ######  ######   #####      #"); });
  step(26, [&] { out_.print_line(" #     # #     #       #"); });
  step(27, [&] { out_.print_line(" #     # #     # #     #    ###"); });
  step(28, [&] { out_.print_line(" ######  ######   #####     ###"); });
  step(29, [&] { out_.print_empty_line(); });
  // The pause is handed the report's end-of-step check, the same one that the step runs after it.
  step(31, [&] { console::pause_seconds(1, step_end_check); });
  step(34, [&] { beep(); });
  step(35, [&] {
    out_.print_prompt("Enter a username: ");
    // The target is emptied before the read, so the name is the typed line alone; a quoted name
    // keeps only the bytes inside its quotes.
    take_text_answer(in_, out_, user_name_);
  });
  step(36, [&] { out_.print_empty_line(); });
  step(39, [&] { beep(); });
  step(40, [&] { out_.print_items({Text("Welcome, ") + user_name_, "!"}); });
  step(41, [&] { out_.print_empty_line(); });
  step(43, [&] { console::pause_seconds(1, step_end_check); });
}

Script::Label Script::main_menu() {
  // A label runs only the end-of-step check, so a report made on arriving at the menu carries the
  // label's number.
  label(46);
  step(47, [&] { beep(); });
  step(48, [&] { out_.print_empty_line(); });
  step(49, [&] { out_.print_line("==[[ M E N U ]]=="); });
  step(50, [&] { out_.print_empty_line(); });
  step(51, [&] { out_.print_line("1.) Write Message"); });
  step(52, [&] { out_.print_line("2.) Read Message"); });
  step(53, [&] { out_.print_line("3.) Play Door Games"); });
  step(54, [&] { out_.print_line("4.) Logout"); });
  step(55, [&] { out_.print_empty_line(); });
  step(56, [&] { out_.print_line("================="); });
  step(57, [&] { out_.print_empty_line(); });
  step(58, [&] {
    out_.print_prompt("> ");
    // take_menu_choice sets main_choice_ to 0 first, so an empty line falls through to the
    // redisplay below. "&H2" is kept as 2 and opens the reader, and "-1" shows the menu again.
    take_menu_choice(in_, out_, main_choice_);
  });
  // Each entry pushes its own return point, 1 to 4 here. The page it opens pops one on leaving, so
  // the writer and the reader come back with the depth unchanged.
  if (main_choice_ == 1) return dispatch(59, 1, Label::message_writer);
  if (main_choice_ == 2) return dispatch(61, 2, Label::message_reader);
  if (main_choice_ == 3) return dispatch(63, 3, Label::doors_menu);
  if (main_choice_ == 4) return dispatch(65, 4, Label::log_out);
  return Label::main_menu;  // an answer outside the menu shows it again
}

Script::Label Script::message_writer() {
  label(70);
  step(71, [&] { beep(); });
  step(72, [&] {
    out_.print_prompt("Message Filename: (SAME AS SUBJECT BUT FILENAME COMPLIANT) ");
    take_text_answer(in_, out_, writer_file_name_);
  });
  step(73, [&] {
    out_.print_prompt("Subject: ");
    take_text_answer(in_, out_, writer_subject_);
  });
  step(74, [&] {
    out_.print_prompt("Message Body: ");
    take_text_answer(in_, out_, writer_body_);
  });
  // Opens the named file as file number 1, the number write_message writes to; close(1) at step 77
  // releases it before the return to the menu.
  step(75, [&] { files_.open_for_writing(writer_file_name_, 1); });
  step(76, [&] { write_message(files_, out_, user_name_, writer_subject_, writer_body_); });
  step(77, [&] { files_.close(1); });
  return return_to(Label::main_menu);
}

Script::Label Script::message_reader() {
  label(81);
  step(82, [&] { beep(); });
  step(83, [&] {
    out_.print_prompt("Message Filename: ");
    take_text_answer(in_, out_, reader_file_name_);
  });
  step(84, [&] { files_.open_for_reading(reader_file_name_, 2); });
  // read_message reads file number 2, opened just above. A field it does not reach keeps its value
  // from an earlier read, so the three lines printed next may mix old and new fields.
  step(85, [&] { read_message(files_, reader_from_, reader_subject_, reader_contents_); });
  step(86, [&] { out_.print_items({"From: ", reader_from_}); });
  step(87, [&] { out_.print_items({"Subject: ", reader_subject_}); });
  step(88, [&] { out_.print_items({"Contents: ", reader_contents_}); });
  step(89, [&] { files_.close(2); });
  return return_to(Label::main_menu);
}

Script::Label Script::doors_menu() {
  label(93);
  step(94, [&] { beep(); });
  step(95, [&] { out_.print_empty_line(); });
  step(96, [&] { out_.print_line("==[[ D O O R S ]]=="); });
  step(97, [&] { out_.print_empty_line(); });
  step(98, [&] { out_.print_line("1.) BBS Torvane!"); });
  step(99, [&] { out_.print_line("2.) Return to main menu"); });
  step(100, [&] { out_.print_empty_line(); });
  step(101, [&] { out_.print_line("==================="); });
  step(102, [&] {
    out_.print_prompt("> ");
    take_menu_choice(in_, out_, doors_choice_);
  });
  // The game page pops point 5 on its way back here, so going into it and back leaves the depth
  // unchanged.
  if (doors_choice_ == 1) return dispatch(103, 5, Label::placeholder_game);
  if (doors_choice_ == 2) return dispatch(105, 6, Label::main_menu);  // return point 6 is never removed
  return Label::doors_menu;  // an answer outside the menu shows it again
}

Script::Label Script::placeholder_game() {
  label(110);
  step(111, [&] { beep(); });
  step(112, [&] { out_.print_line("I have yet to fully implement this into the BBS program yet. Apologies!"); });
  return return_to(Label::doors_menu);
}

void Script::log_out() {
  label(115);
  step(116, [&] { beep(); });
  step(117, [&] { out_.clear_screen(); });
  step(118, [&] { out_.print_line("[[ T H A N K  Y O U !]]"); });
  step(119, [&] { out_.print_line("Please read!"); });
  step(120, [&] { out_.print_empty_line(); });
  step(121, [&] {
    out_.print_line(
        "Thank you for using Tarnwick! I understand this program is awful, and very basic but I'm hoping to "
        "massively improve this over time.");
  });
  step(122, [&] {
    out_.print_line(
        "I initially wrote this as a challenge to start teaching myself Ostrel/Pennick/Drayvo doing something I "
        "enjoyed.");
  });
  step(123, [&] {
    out_.print_line(
        Text("If you want to help me improve this, there is a feedback form on this program's page on my website - ") +
        feedback_address + " - that you can use to send feedback.");
  });
  step(124,
       [&] { out_.print_line("Also, if you have dared to use this in any real world application, please tell me!"); });
  step(126, [&] { out_.print_empty_line(); });
  end_run_();  // step 127
  std::abort();  // the end of a visit never returns
}

// step_end_check tests the flag again itself; this test only spares the call when no event is set.
void Script::end_of_step(StepLine line) {
  if (event_flag()) step_end_check(line);
}

// The dispatch line's check runs before the push. A question answered Yes goes on to the push,
// while No closes the run before it.
Script::Label Script::dispatch(StepLine line, std::uint32_t return_point, Label to) {
  end_of_step(line);
  returns_.push(return_point);
  return to;
}

// On an empty stack, pop raises error 3 and the stack stays empty, yet the label is still
// returned.
Script::Label Script::return_to(Label to) {
  returns_.pop();
  return to;
}

}  // namespace board
