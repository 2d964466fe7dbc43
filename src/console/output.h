#pragma once

#include <cstdio>
#include <initializer_list>

#include "text.h"

namespace console {

// The board's console output: bytes pass through unchanged up to a text's first NUL, every LF
// goes out as CR LF, and every line end is flushed at once.
class Output {
 public:
  // The stream is the process's stdout in the board; tests hand in a memory stream.
  Output(std::FILE* stream, bool is_terminal) : stream_(stream), is_terminal_(is_terminal) {}

  // On a terminal every write reaches it at once; a file or a pipe is written at line ends.
  void select_console();
  void set_console_title(TextView title);
  void print_line(TextView text);
  void print_items(std::initializer_list<TextView> items);
  void print_prompt(TextView text);
  // The parts as one text, with no line end: nothing after the first NUL of any is printed.
  void print_parts(std::initializer_list<TextView> parts);
  void print_empty_line();
  void clear_screen();
  void flush();

 private:
  // False when the text stopped at a NUL.
  bool write_text(TextView text);
  void end_line();

  std::FILE* stream_;
  bool is_terminal_;
};

// The process's own standard output, for the frame of the run to make once and hand down.
Output open_standard_output();

}  // namespace console
