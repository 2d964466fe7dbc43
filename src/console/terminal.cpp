#include "console/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace console {
namespace {

// Written before `borrowed` is set and read only while it is, so a signal handler may use it.
termios saved_mode;
int saved_fd = -1;
std::atomic<bool> borrowed{false};

void put_back_then_die(int signal_number) {
  const int interrupted_errno = errno;  // a handler must leave errno as it found it
  restore_borrowed_terminal();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  errno = interrupted_errno;
}

// The default ending of these signals stays; the handler only gives the terminal back first.
void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = put_back_then_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // as the shell left it, e.g. under nohup
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

SingleKeyMode::SingleKeyMode(int fd) {
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return;
  install_signal_handlers();
  saved_mode = mode;
  saved_fd = fd;
  borrowed.store(true);
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &mode);
}

SingleKeyMode::~SingleKeyMode() { restore_borrowed_terminal(); }

void restore_borrowed_terminal() {
  if (borrowed.exchange(false)) tcsetattr(saved_fd, TCSANOW, &saved_mode);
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
  // The rest of an escape sequence may trail its first bytes by a moment; leave none of it
  // behind for the shell.
  pollfd more{fd, POLLIN, 0};
  while (poll(&more, 1, 30) > 0 && (more.revents & POLLIN) != 0 && read(fd, bytes, sizeof bytes) > 0) {
  }
  return true;
}

}  // namespace console
