#pragma once

#include <cstdint>

#include "board/return_points.h"
#include "console/files.h"
#include "console/input.h"
#include "console/output.h"
#include "error/error_state.h"
#include "text.h"

namespace board {

// The visit: one fixed list of numbered steps from the console title to the log-out.
class Script {
 public:
  // The end of a visit: the closing text, the key wait and the exit; never returns.
  using EndRun = void (*)();

  Script(console::Output& out, console::Input& in, console::FileTable& files, EndRun end_run)
      : out_(out), in_(in), files_(files), end_run_(end_run) {}

  // Runs the visit; step 127 hands the run to the frame, which ends it.
  [[noreturn]] void run();

 private:
  enum class Label { main_menu, message_writer, message_reader, doors_menu, placeholder_game, log_out };

  void start_block();
  Label main_menu();
  Label message_writer();
  Label message_reader();
  Label doors_menu();
  Label placeholder_game();
  [[noreturn]] void log_out();

  template <typename Work>
  void step(StepLine line, Work work) {
    work();
    end_of_step(line);
  }
  void label(StepLine line) { end_of_step(line); }
  void end_of_step(StepLine line);
  Label dispatch(StepLine line, std::uint32_t return_point, Label to);
  Label return_to(Label to);

  console::Output& out_;
  console::Input& in_;
  console::FileTable& files_;
  EndRun end_run_;

  Text user_name_;
  std::int16_t main_choice_ = 0;
  Text writer_file_name_;
  Text writer_subject_;
  Text writer_body_;
  Text reader_file_name_;
  Text reader_from_;
  Text reader_subject_;
  Text reader_contents_;
  std::int16_t doors_choice_ = 0;
  ReturnPoints returns_;
};

}  // namespace board
