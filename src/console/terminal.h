#pragma once

namespace console {

// Borrows the terminal on fd for single keys: non-canonical, no echo, one byte at a time,
// signals left on. The mode found is put back when this ends, and also when a signal or the
// end of the process comes first (restore_borrowed_terminal); Ctrl+Z gives it back for the
// stop and the continue takes single keys again. While one borrow lives, another does nothing.
class SingleKeyMode {
 public:
  explicit SingleKeyMode(int fd);
  ~SingleKeyMode();
  SingleKeyMode(const SingleKeyMode&) = delete;
  SingleKeyMode& operator=(const SingleKeyMode&) = delete;

 private:
  bool owner_ = false;
};

// Reads one key on a terminal in single-key mode: all bytes of a key that sends several
// (arrows, function keys) are taken, as long as they follow the first within a slow link's
// delay. False when the terminal gives nothing any more.
bool read_one_key(int fd);

// Gives the calling thread a stack of its own for the handler of a fatal signal, so that even a
// stack overflow on it gives a borrowed terminal back. Each thread of the board's takes one as it
// starts; a thread that borrows the terminal takes one then.
void take_fatal_signals_on_a_stack_of_its_own();

// Puts back a terminal mode still borrowed; safe in a signal handler.
void restore_borrowed_terminal();

}  // namespace console
