#include "console/input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace console {

unsigned char Input::next_byte() {
  const std::optional<unsigned char> byte = try_next_byte();
  if (byte) return *byte;
  on_end_();
  std::abort();  // the end action never returns
}

std::optional<unsigned char> Input::try_next_byte() {
  for (;;) {
    if (begin_ == end_ && !fill()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(buffer_[begin_++]);
    if (skip_lf_) {
      skip_lf_ = false;
      if (byte == '\n') continue;
    }
    return byte;
  }
}

TextView Input::bytes_at_hand() {
  if (skip_lf_ && begin_ < end_) {
    skip_lf_ = false;
    if (buffer_[begin_] == '\n') ++begin_;
  }
  return TextView(buffer_ + begin_, end_ - begin_);
}

// Only a terminal's input is dropped: the bytes of a file or a pipe are the answers to come.
void Input::discard_pending() {
  if (!is_terminal_) return;
  begin_ = end_ = 0;
  tcflush(fd_, TCIFLUSH);
}

// Waits for more bytes; false once the input can give none ever again.
bool Input::fill() {
  for (;;) {
    const ssize_t got = read(fd_, buffer_, sizeof buffer_);
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    const bool would_block = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (got < 0 && !would_block) return false;
    if (got == 0 && !is_terminal_) return false;
    // Ctrl+D on a terminal, or a descriptor left non-blocking: wait for input without spinning.
    pollfd wait{fd_, POLLIN, 0};
    while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
    }
    if ((wait.revents & POLLNVAL) != 0) return false;
    // A terminal that has hung up polls as readable yet reads as empty for ever. A pipe whose
    // writer has gone is read once more: its last bytes, then its end.
    if (is_terminal_ && (wait.revents & (POLLHUP | POLLERR)) != 0) return false;
  }
}

Input::SingleKeys::SingleKeys(const Input& in) {
  if (in.is_terminal_) mode_.emplace(in.fd_);
}

bool Input::read_one_key() { return console::read_one_key(fd_); }

Input open_standard_input(Input::EndAction on_end) { return Input(STDIN_FILENO, isatty(STDIN_FILENO) == 1, on_end); }

void discard_pending_input(Input& in) { in.discard_pending(); }

void wait_for_key_event(Input& in) {
  if (!in.is_terminal()) {
    in.next_byte();
    return;
  }
  const Input::SingleKeys single_keys(in);
  in.read_one_key();
}

}  // namespace console
