#include "console/terminal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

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

// A signal that ends the process: the terminal first, then the same signal's own default end,
// so that the exit status and a core dump tell what happened.
void put_back_then_die(int signal_number) {
  const int interrupted_errno = errno;  // a handler must leave errno as it found it
  restore_borrowed_terminal();
  std::signal(signal_number, SIG_DFL);
  sigset_t this_one;
  sigemptyset(&this_one);
  sigaddset(&this_one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &this_one, nullptr);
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
  set_handler(SIGTSTP, give_back_then_stop, SA_RESTART | SA_ONSTACK);
  take_single_keys_again();
  errno = interrupted_errno;
}

void on_continue(int) {
  const int interrupted_errno = errno;
  take_single_keys_again();
  errno = interrupted_errno;
}

// Only a default action is ours to stand in front of: a signal ignored as the caller left it, as
// under nohup, stays ignored, and a handler of another's (a sanitizer's, say) stays in place.
bool left_to_default(int signal_number) {
  struct sigaction previous {};
  sigaction(signal_number, nullptr, &previous);
  return (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
}

// Runs `act` on every signal whose default action ends the process. SIGPIPE and SIGXFSZ are not
// among them: the board ignores both, so that a write that fails is an Error code.
template <typename Act>
void for_each_fatal_signal(Act act) {
  for (int signal_number : {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
                            SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGSYS})
    act(signal_number);
  for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) act(real_time);
}

// A thread's own stack for the handlers, given back when the thread ends.
class AlternateStack {
 public:
  AlternateStack() {
    size_ = std::max<std::size_t>(64 * 1024, static_cast<std::size_t>(sysconf(_SC_SIGSTKSZ)));
    room_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room_ == MAP_FAILED) return;
    const stack_t stack{room_, 0, size_};
    if (sigaltstack(&stack, nullptr) != 0) release();
  }
  ~AlternateStack() {
    if (room_ == MAP_FAILED) return;
    const stack_t none{nullptr, SS_DISABLE, 0};
    sigaltstack(&none, nullptr);
    release();
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  void release() {
    munmap(room_, size_);
    room_ = MAP_FAILED;
  }

  void* room_ = MAP_FAILED;
  std::size_t size_ = 0;
};

// The default end of each fatal signal stays; the handler only gives the terminal back first.
void install_signal_handlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for_each_fatal_signal([](int signal_number) {
      if (left_to_default(signal_number)) set_handler(signal_number, put_back_then_die, SA_RESETHAND | SA_ONSTACK);
    });
    if (left_to_default(SIGTSTP)) set_handler(SIGTSTP, give_back_then_stop, SA_RESTART | SA_ONSTACK);
    if (left_to_default(SIGCONT)) set_handler(SIGCONT, on_continue, SA_RESTART | SA_ONSTACK);
  });
}

}  // namespace

SingleKeyMode::SingleKeyMode(int fd) {
  // A second borrow would save the borrowed mode as the one to give back.
  if (borrowed.load()) return;
  termios mode;
  if (tcgetattr(fd, &mode) != 0) return;
  take_fatal_signals_on_a_stack_of_its_own();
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

void take_fatal_signals_on_a_stack_of_its_own() { thread_local const AlternateStack stack; }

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
