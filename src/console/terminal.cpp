#include "console/terminal.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "console/clock.h"

namespace console {
namespace {

// How long the rest of a key may trail its first byte, as over a slow link; editors wait about
// as long for the rest of an escape sequence.
constexpr std::int64_t rest_of_key_ms = 100;

// Written before `borrowed` is set and read only while it is, so a signal handler may use them.
termios found_mode;
termios single_key_mode;
int borrowed_fd = -1;
std::atomic<bool> borrowed{false};

void put_back_then_die(int signal_number) {
  const int interrupted_errno = errno;  // a handler must leave errno as it found it
  restore_borrowed_terminal();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  errno = interrupted_errno;
}

void set_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

void take_single_keys_again() {
  if (!borrowed.load()) return;
  tcsetattr(borrowed_fd, TCSANOW, &single_key_mode);
  // Given back on another thread meanwhile: the shell's mode must be the last one set.
  if (!borrowed.load()) tcsetattr(borrowed_fd, TCSAFLUSH, &found_mode);
}

// Ctrl+Z: the shell gets its terminal back for the stop, as it lent it.
void give_back_then_stop(int) {
  const int interrupted_errno = errno;
  if (borrowed.load()) tcsetattr(borrowed_fd, TCSAFLUSH, &found_mode);
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(SIGTSTP);
  // Continued, or never stopped: a job that no shell could continue is not stopped at all.
  set_handler(SIGTSTP, give_back_then_stop, SA_RESTART);
  take_single_keys_again();
  errno = interrupted_errno;
}

void on_continue(int) {
  const int interrupted_errno = errno;
  take_single_keys_again();
  errno = interrupted_errno;
}

bool ignored_by_caller(int signal_number) {
  struct sigaction previous {};
  sigaction(signal_number, nullptr, &previous);
  return previous.sa_handler == SIG_IGN;  // as the shell left it, e.g. under nohup
}

// The default ending of the first four stays; their handler only gives the terminal back first.
void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    if (!ignored_by_caller(signal_number)) set_handler(signal_number, put_back_then_die, SA_RESETHAND);
  }
  if (!ignored_by_caller(SIGTSTP)) set_handler(SIGTSTP, give_back_then_stop, SA_RESTART);
  set_handler(SIGCONT, on_continue, SA_RESTART);
}

}  // namespace

SingleKeyMode::SingleKeyMode(int fd) {
  // A second borrow would save the borrowed mode as the one to give back.
  if (borrowed.load()) return;
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return;
  install_signal_handlers();
  found_mode = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  single_key_mode = mode;
  borrowed_fd = fd;
  borrowed.store(true);
  owner_ = true;
  tcsetattr(fd, TCSANOW, &single_key_mode);
}

SingleKeyMode::~SingleKeyMode() {
  if (owner_) restore_borrowed_terminal();
}

void restore_borrowed_terminal() {
  // What is left of a key goes with the mode, so nothing of it reaches the shell.
  if (borrowed.exchange(false)) tcsetattr(borrowed_fd, TCSAFLUSH, &found_mode);
}

bool read_one_key(int fd) {
  unsigned char bytes[64];
  ssize_t got;
  // A descriptor left non-blocking waits in poll rather than ending the wait at once.
  while ((got = read(fd, bytes, sizeof bytes)) < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
    if (errno == EINTR) continue;
    pollfd key{fd, POLLIN, 0};
    if (poll(&key, 1, -1) < 0 && errno != EINTR) return false;
  }
  if (got <= 0) return false;
  // The rest of an escape sequence may trail its first byte. The window is counted from that
  // byte, so a key held down or a long paste cannot keep the wait open.
  const std::int64_t deadline_ns = monotonic_ns() + rest_of_key_ms * 1'000'000;
  for (;;) {
    const std::int64_t left_ms = (deadline_ns - monotonic_ns() + 999'999) / 1'000'000;
    if (left_ms <= 0) break;
    pollfd more{fd, POLLIN, 0};
    const int ready = poll(&more, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (more.revents & POLLIN) == 0 || read(fd, bytes, sizeof bytes) <= 0) break;
  }
  return true;
}

}  // namespace console
