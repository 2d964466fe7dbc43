#pragma once

#include <cstddef>
#include <optional>

#include "console/terminal.h"
#include "text.h"

namespace console {

// The one reader of standard input that the typed answers, the console question box and the key
// wait share, so no byte typed ahead is lost between them.
class Input {
 public:
  // Called when the input has ended for good; it ends the run and never returns.
  using EndAction = void (*)();

  Input(int fd, bool is_terminal, EndAction on_end) : fd_(fd), is_terminal_(is_terminal), on_end_(on_end) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Blocks until a byte comes. Ctrl+D on a terminal is read past; the end of a file or a pipe,
  // a hang-up or a read error ends the run.
  unsigned char next_byte();
  // The same, but nullopt where next_byte would end the run: for a reader that must end in its
  // own way.
  std::optional<unsigned char> try_next_byte();

  // The bytes already read and not yet taken, without waiting: empty when there are none. A
  // reader that takes many bytes at once looks at them here and takes them with skip.
  TextView bytes_at_hand();
  void skip(std::size_t count) { begin_ += count; }

  // A CR has ended a line: an LF that is the very next byte joins it as one line end.
  void join_following_lf() { skip_lf_ = true; }

  // On a terminal, drops what the reader holds and what the terminal has not handed over yet.
  void discard_pending();

  bool is_terminal() const { return is_terminal_; }

  // As much as a pipe holds: a long answer piped in is read in few calls.
  static constexpr std::size_t read_size = 64 * 1024;

  // While one of these lives, a terminal input takes single keys: the terminal is borrowed, and
  // given back at its end (SingleKeyMode). Any other input is read as it is.
  class SingleKeys {
   public:
    explicit SingleKeys(const Input& in);

   private:
    std::optional<SingleKeyMode> mode_;
  };
  // One key of a terminal that takes single keys, all of its bytes; false when the terminal gives
  // nothing any more.
  bool read_one_key();

 private:
  bool fill();

  int fd_;
  bool is_terminal_;
  EndAction on_end_;
  bool skip_lf_ = false;
  char buffer_[read_size];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The process's standard input, for the frame of the run to make once and hand down.
Input open_standard_input(Input::EndAction on_end);

}  // namespace console

namespace console {

void discard_pending_input(Input& in);
// The final key wait: one key on a terminal (its mode given back after), one byte otherwise.
void wait_for_key_event(Input& in);

}  // namespace console
