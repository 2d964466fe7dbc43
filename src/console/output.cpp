#include "console/output.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace console {
namespace {

// A standard output that its parent left non-blocking is waited on when it is full, so that no
// console byte is dropped. Any other failure, such as a reader that has gone, ends the write;
// the stream takes a count short of the size as its error.
ssize_t write_waiting_for_room(void*, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t went = write(STDOUT_FILENO, bytes + done, size - done);
    if (went > 0) {
      done += static_cast<std::size_t>(went);
      continue;
    }
    if (went < 0 && errno == EINTR) continue;
    if (went == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    pollfd room{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&room, 1, -1) < 0 && errno != EINTR) break;
  }
  return static_cast<ssize_t>(done);
}

// Still a stream of the runtime library, so its buffering rules hold; only its writes are ours.
std::FILE* open_standard_output() {
  std::FILE* stream = fopencookie(nullptr, "w", {nullptr, write_waiting_for_room, nullptr, nullptr});
  return stream != nullptr ? stream : stdout;
}

}  // namespace

void Output::select_console() {
  if (is_terminal_) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

void Output::set_console_title(TextView title) {
  if (is_terminal_) {
    title = title.substr(0, title.find('\0'));
    std::fputs("\x1b]0;", stream_);
    std::fwrite(title.data(), 1, title.size(), stream_);
    std::fputc('\a', stream_);
  }
  const timespec pause{0, 40'000'000};
  nanosleep(&pause, nullptr);
}

void Output::print_line(TextView text) {
  write_text(text);
  end_line();
}

void Output::print_items(std::initializer_list<TextView> items) {
  for (TextView item : items) write_text(item);
  end_line();
}

void Output::print_prompt(TextView text) { write_text(text); }

void Output::print_empty_line() { end_line(); }

void Output::clear_screen() {
  if (is_terminal_) std::fputs("\x1b[H\x1b[2J\x1b[3J", stream_);
}

void Output::flush() { std::fflush(stream_); }

void Output::write_text(TextView text) {
  text = text.substr(0, text.find('\0'));
  // One write per stretch between line feeds, so an unbuffered terminal gets few system calls.
  for (std::size_t lf; (lf = text.find('\n')) != TextView::npos; text.remove_prefix(lf + 1)) {
    std::fwrite(text.data(), 1, lf, stream_);
    std::fwrite("\r\n", 1, 2, stream_);
  }
  std::fwrite(text.data(), 1, text.size(), stream_);
}

void Output::end_line() {
  std::fwrite("\r\n", 1, 2, stream_);
  std::fflush(stream_);
}

Output& standard_output() {
  static Output output(open_standard_output(), isatty(STDOUT_FILENO) == 1);
  return output;
}

}  // namespace console
