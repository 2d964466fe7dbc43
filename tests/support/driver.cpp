/*
 * Runs a program under test as a child process, either over pipes (run_piped) or on a
 * pseudo-terminal (PtySession), and adds helpers to find programs, show byte differences and
 * terminal modes, and watch the child's threads through /proc. Both paths build argv and the
 * environment before fork. spawn then forks, resets signals, makes a new session or process group,
 * places the streams on 0 to 2, marks other descriptors close-on-exec and execs, sending the
 * failing stage back through a close-on-exec pipe. The parent polls its descriptors together with
 * a pidfd, or in 10 ms slices when there is none, until the child ends or a deadline passes.
 * PtySession stores everything read from the master in a transcript, which read_until and take_new
 * each read from a cursor of their own.
 */
#include "support/driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

// The parent's environment, which prepare_launch copies into the child's.
extern char** environ;

namespace driver {
namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd the end of the child is noticed by polling this often.
constexpr Milliseconds kReapSlice{10};

// The default takes errno at the moment of the call, so callers that may change errno first, by
// closing a descriptor, pass in the value they saved.
[[noreturn]] void fail(const std::string& what, int error = errno) {
  throw std::system_error(error, std::generic_category(), what);
}

// Leaves fd at -1, so a second call does nothing.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Owns one descriptor of the parent's side.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    close_fd(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The child's streams are placed with dup2 onto 0, 1 and 2; a source that already sits on one of
// them (the test itself started without stdin, say) would be overwritten or keep FD_CLOEXEC.
int above_standard_streams(int fd) {
  // F_DUPFD_CLOEXEC returns the lowest free descriptor of at least 3. errno is saved before close
  // can change it. A negative fd passes through unchanged, so the caller still sees the failure.
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  close(fd);
  if (moved < 0) fail("fcntl(F_DUPFD_CLOEXEC)", error);
  return moved;
}

int open_for_child(const std::string& path, int flags) {
  // O_CLOEXEC keeps this descriptor out of the program. Only the copy that dup2 places on 0, 1 or
  // 2 reaches it, and that copy does not carry the flag.
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) fail("open " + path);
  return above_standard_streams(fd);
}

void make_pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2");
  ends[0] = above_standard_streams(ends[0]);
  ends[1] = above_standard_streams(ends[1]);
}

void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl(O_NONBLOCK)");
}

// Rounds up, so 0.3 ms left counts as 1 ms rather than as a passed deadline; once past the
// deadline the result is 0.
Milliseconds left_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
  return std::max(left, Milliseconds{0});
}

int poll_timeout(Milliseconds wait, int pidfd) {
  // With no pidfd, poll wakes at least every 10 ms so that waitpid can notice the end. Callers
  // pass 0 once the status is known, which skips that limit. The cap of 2^30 ms keeps the count
  // within int.
  if (pidfd < 0) wait = std::min(wait, kReapSlice);
  return static_cast<int>(std::min<Milliseconds::rep>(wait.count(), 1 << 30));
}

ExitStatus status_from_wait(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus::killed_by(WTERMSIG(raw));
  return ExitStatus::exited_with(WEXITSTATUS(raw));
}

// WNOHANG makes waitpid return 0 while the child still runs, which gives nullopt; an interrupted
// wait is retried.
std::optional<ExitStatus> wait_for(pid_t pid, bool block) {
  int raw = 0;
  pid_t got;
  do {
    got = waitpid(pid, &raw, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail("waitpid");
  if (got == 0) return std::nullopt;
  return status_from_wait(raw);
}

// Kills what the child may have started too; before setsid/setpgid has happened there is only
// the child itself.
void kill_group(pid_t pid, int signal_number) {
  // kill with -pid signals the process group whose id is pid. ESRCH means there is no such group
  // yet, so the child alone is signalled.
  if (kill(-pid, signal_number) != 0 && errno == ESRCH) kill(pid, signal_number);
}

// Reads what is there now; false at the end of the stream or on an error.
bool read_available(int fd, Text& into) {
  std::array<char, 65536> buffer;
  for (;;) {
    // The descriptor must be nonblocking: the loop reads until EAGAIN, so a blocking descriptor
    // would wait here for the end of the stream.
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      into.append(buffer.data(), static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // 0: end of stream; EIO on a master: its slave side is gone
  }
}

// A program that stops reading its input must give the feeder EPIPE, not end the test binary.
class SigpipeBlocked {
 public:
  // Blocks SIGPIPE for the calling thread and notes whether one was already pending, so the
  // destructor removes only a SIGPIPE raised inside this scope.
  SigpipeBlocked() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    sigpending(&pending);
    // A zero timeout takes the pending SIGPIPE at once, so restoring the mask does not deliver it.
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      timespec no_wait{};
      sigtimedwait(&pipe_only_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool was_pending_ = false;
};

// Everything the child needs is built before fork: between fork and exec only async-signal-safe
// calls are allowed.
struct Launch {
  // argv and envp point into these strings, so the storage must stay alive and unchanged until
  // exec.
  std::vector<std::string> argv_storage;
  std::vector<std::string> env_storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Launch prepare_launch(const std::string& program, const Options& options) {
  Launch launch;
  launch.argv_storage.push_back(options.argv0.value_or(program));
  launch.argv_storage.insert(launch.argv_storage.end(), options.args.begin(), options.args.end());
  // Inherited variables keep their order. A variable named in options.environment is replaced at
  // its first occurrence and dropped at later ones, or removed when it has no value. Names with a
  // value that were not inherited are added at the end. With PATH=/a inherited and options
  // PATH=/b, HOME without a value and X=1, the child gets PATH=/b, no HOME, and X=1 last.
  std::map<std::string, bool> applied;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    std::string name(variable.substr(0, variable.find('=')));
    auto override = options.environment.find(name);
    if (override == options.environment.end()) {
      launch.env_storage.emplace_back(variable);
      continue;
    }
    if (override->second && !applied[name]) launch.env_storage.push_back(name + "=" + *override->second);
    applied[name] = true;
  }
  for (const auto& [name, value] : options.environment) {
    if (value && !applied[name]) launch.env_storage.push_back(name + "=" + *value);
  }
  for (auto& text : launch.argv_storage) launch.argv.push_back(text.data());
  launch.argv.push_back(nullptr);
  for (auto& text : launch.env_storage) launch.envp.push_back(text.data());
  launch.envp.push_back(nullptr);
  return launch;
}

struct ChildStreams {
  int in = -1;  // -1: closed in the child
  int out = -1;
  int err = -1;
  int terminal = -1;  // becomes the controlling terminal of a new session
};

// The numeric value travels through the report pipe, and stage_name turns it back into the name of
// the failing call.
enum class Stage : int { setsid, controlling_terminal, setpgid, chdir, dup2, exec };

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::setsid: return "setsid";
    case Stage::controlling_terminal: return "ioctl(TIOCSCTTY)";
    case Stage::setpgid: return "setpgid";
    case Stage::chdir: return "chdir";
    case Stage::dup2: return "dup2";
    case Stage::exec: return "execve";
  }
  return "?";
}

[[noreturn]] void child_failed(int report_fd, Stage stage) {
  // errno is stored before write can change it; the parent reads exactly these two ints.
  int report[2] = {static_cast<int>(stage), errno};
  ssize_t ignored = write(report_fd, report, sizeof report);
  (void)ignored;
  _exit(127);
}

// Marks every descriptor from 3 up close-on-exec, so the program sees only its three streams
// whatever the test binary has open.
void no_strays_past_exec() {
  // CLOSE_RANGE_CLOEXEC only marks the descriptors, so report_fd stays writable for child_failed
  // if execve fails. If close_range fails, each descriptor up to the soft RLIMIT_NOFILE is marked
  // one by one, with the limit capped at 2^20, or 65536 when there is no limit.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  int highest = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }
  for (int fd = 3; fd < highest; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void become_program(const std::string& program, const Options& options, const Launch& launch,
                                 const ChildStreams& streams, int report_fd) {
  // The child inherits the parent's signal mask, including the SIGPIPE that run_piped blocks, and
  // its handlers; both are reset so the program starts with the defaults. sigaction fails for
  // SIGKILL and SIGSTOP, and those failures are ignored.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  // TIOCSCTTY needs a new session first. Without a terminal, the child still gets a process group
  // of its own, which kill_group relies on.
  if (streams.terminal >= 0) {
    if (setsid() < 0) child_failed(report_fd, Stage::setsid);
    if (ioctl(streams.terminal, TIOCSCTTY, 0) != 0) child_failed(report_fd, Stage::controlling_terminal);
  } else if (setpgid(0, 0) != 0) {
    child_failed(report_fd, Stage::setpgid);
  }
  if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
    child_failed(report_fd, Stage::chdir);
  }
  // Every source is 3 or above, so placing one on 0, 1 or 2 never overwrites a later source. A
  // negative source leaves that stream closed.
  const int sources[3] = {streams.in, streams.out, streams.err};
  for (int target = 0; target < 3; ++target) {
    if (sources[target] < 0) {
      close(target);
    } else if (dup2(sources[target], target) < 0) {
      child_failed(report_fd, Stage::dup2);
    }
  }
  no_strays_past_exec();
  execve(program.c_str(), launch.argv.data(), launch.envp.data());
  child_failed(report_fd, Stage::exec);
}

// Returns once the program runs: exec has closed the report pipe. A failure before that throws.
pid_t spawn(const std::string& program, const Options& options, const ChildStreams& streams) {
  Launch launch = prepare_launch(program, options);
  int report[2];
  make_pipe(report);
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    fail("fork", error);
  }
  if (pid == 0) become_program(program, options, launch, streams, report[1]);
  // The parent must close its write end, or the read below would never see the end of the pipe.
  close(report[1]);
  int failure[2] = {0, 0};
  ssize_t got;
  do {
    got = read(report[0], failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // A full report means the child failed and exited with 127, so it is reaped and the child's
  // errno is thrown along with the stage. End of the pipe with nothing read means execve
  // succeeded.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    wait_for(pid, true);
    fail("cannot start " + program + ": " + stage_name(static_cast<Stage>(failure[0])), failure[1]);
  }
  return pid;
}

// Lets poll see the end of the child; -1 on an old kernel, then the end is polled for.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::exited) return out << "exit " << status.number;
  // sigabbrev_np gives the name without its SIG prefix, so signal 9 prints as signal 9 (SIGKILL);
  // an unknown number prints no name.
  const char* name = sigabbrev_np(status.number);
  out << "signal " << status.number;
  if (name != nullptr) out << " (SIG" << name << ")";
  return out;
}

RunResult run_piped(const std::string& program, TextView input, const Options& options) {
  // Stream::normal means a pipe and Stream::file a path. Any other value leaves the descriptor at
  // -1, so become_program closes that stream.
  if (options.stdin_stream != Stream::normal && !input.empty()) {
    throw std::invalid_argument("run_piped: input given but standard input is not the pipe");
  }
  Fd feeder, out_reader, err_reader;
  Fd child_in, child_out, child_err;
  int ends[2];
  if (options.stdin_stream == Stream::normal) {
    make_pipe(ends);
    child_in.reset(ends[0]);
    feeder.reset(ends[1]);
  } else if (options.stdin_stream == Stream::file) {
    child_in.reset(open_for_child(options.stdin_path, O_RDONLY));
  }
  if (options.stdout_stream == Stream::normal) {
    make_pipe(ends);
    out_reader.reset(ends[0]);
    child_out.reset(ends[1]);
  } else if (options.stdout_stream == Stream::file) {
    child_out.reset(open_for_child(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC));
  }
  // The child's stdout gets O_NONBLOCK and, when it is a pipe, a 4096-byte buffer, so a program
  // writing more than that while it is unread finds the pipe full.
  if (options.stdout_nonblocking && child_out.open()) {
    set_nonblocking(child_out.get());
    fcntl(child_out.get(), F_SETPIPE_SZ, 4096);
  }
  // Standard error is always a pipe, whatever the options say.
  make_pipe(ends);
  err_reader.reset(ends[0]);
  child_err.reset(ends[1]);

  // SIGPIPE is blocked before spawn, so a write to a child that has exited fails with EPIPE;
  // become_program clears the mask again in the child.
  SigpipeBlocked sigpipe_blocked;
  pid_t pid = spawn(program, options, {child_in.get(), child_out.get(), child_err.get(), -1});
  // The parent drops its copies of the child's ends, or the readers would never see end of stream
  // after the program exits.
  child_in.reset();
  child_out.reset();
  child_err.reset();
  Fd pidfd(open_pidfd(pid));
  for (const Fd* fd : {&feeder, &out_reader, &err_reader}) {
    if (fd->open()) set_nonblocking(fd->get());
  }

  RunResult result;
  size_t fed = 0;
  // With nothing to feed, closing the feeder at once gives the program end of input.
  if (input.empty()) feeder.reset();
  std::optional<ExitStatus> status;
  const auto deadline = Clock::now() + options.timeout;
  const auto out_read_from = Clock::now() + options.stdout_unread_for;
  // The loop ends only when the child is reaped and both output pipes reach end of stream. A
  // descendant that still holds them keeps the loop running until the deadline.
  while (!status || out_reader.open() || err_reader.open()) {
    Milliseconds left = left_until(deadline);
    if (left.count() == 0) {
      result.timed_out = true;
      break;
    }
    std::vector<pollfd> watched;
    if (feeder.open()) watched.push_back({feeder.get(), POLLOUT, 0});
    // stdout is left unread until stdout_unread_for has passed, and the poll wait is cut so that
    // the loop wakes when that time ends.
    const bool out_unread = Clock::now() < out_read_from;
    if (out_reader.open() && !out_unread) watched.push_back({out_reader.get(), POLLIN, 0});
    if (err_reader.open()) watched.push_back({err_reader.get(), POLLIN, 0});
    if (!status && pidfd.open()) watched.push_back({pidfd.get(), POLLIN, 0});
    if (out_unread) left = std::min(left, left_until(out_read_from));
    // Once the status is known, pidfd is passed as 0, so poll_timeout no longer cuts the wait to
    // the 10 ms slice.
    int ready = poll(watched.data(), watched.size(), poll_timeout(left, status ? 0 : pidfd.get()));
    if (ready < 0 && errno != EINTR) fail("poll");
    for (const pollfd& entry : watched) {
      if (entry.revents == 0) continue;
      if (entry.fd == feeder.get()) {
        // Writes at most 64 KiB per turn, and a short write advances fed. The feeder closes when
        // everything is written or on an error such as EPIPE.
        ssize_t wrote = write(entry.fd, input.data() + fed, std::min<size_t>(input.size() - fed, 65536));
        if (wrote > 0) fed += static_cast<size_t>(wrote);
        if (fed == input.size() || (wrote < 0 && errno != EAGAIN && errno != EINTR)) feeder.reset();
      } else if (entry.fd == out_reader.get()) {
        if (!read_available(entry.fd, result.out)) out_reader.reset();
      } else if (entry.fd == err_reader.get()) {
        if (!read_available(entry.fd, result.err)) err_reader.reset();
      }
    }
    // The child is checked every turn without blocking, so its status may arrive before the pipes
    // close.
    if (!status) status = wait_for(pid, false);
  }
  // On timeout the whole group is killed and reaped, then whatever is already in the pipes is
  // taken once more.
  if (result.timed_out) {
    kill_group(pid, SIGKILL);
    if (!status) status = wait_for(pid, true);
    if (out_reader.open()) read_available(out_reader.get(), result.out);
    if (err_reader.open()) read_available(err_reader.get(), result.err);
  }
  // status is set here in every case: the loop only leaves without it through the timeout branch,
  // which waits for it.
  result.status = *status;
  return result;
}

PtySession::PtySession(const std::string& program, const Options& options) : options_(options) {
  ChildStreams streams;
  try {
    // O_NOCTTY keeps the test process from taking the terminal as its own. A failed posix_openpt
    // passes -1 through unchanged to the check below.
    master_ = above_standard_streams(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master_ < 0) fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("unlockpt");
    std::array<char, 128> slave_name;
    int error = ptsname_r(master_, slave_name.data(), slave_name.size());
    if (error != 0) fail("ptsname_r", error);
    // The parent keeps slave_ open for the whole session; termios_of_slave and unread_input use
    // it.
    slave_ = open_for_child(slave_name.data(), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.columns;
    // The window size is set before spawn, so the program sees it from its start.
    if (ioctl(slave_, TIOCSWINSZ, &size) != 0) fail("ioctl(TIOCSWINSZ)");
    if (tcgetattr(slave_, &termios_at_start_) != 0) fail("tcgetattr");
    set_nonblocking(master_);
    // The slave also becomes the child's controlling terminal, and stderr always goes to it.
    streams.terminal = slave_;
    streams.in = options.stdin_stream == Stream::normal ? slave_
                 : options.stdin_stream == Stream::file ? open_for_child(options.stdin_path, O_RDONLY)
                                                        : -1;
    streams.out = options.stdout_stream == Stream::normal ? slave_
                  : options.stdout_stream == Stream::file
                      ? open_for_child(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC)
                      : -1;
    streams.err = slave_;
    pid_ = spawn(program, options, streams);
  } catch (...) {
    // Only the extra descriptors opened for a file stream are closed separately here, so the slave
    // is never closed twice.
    if (streams.in != slave_) close_fd(streams.in);
    if (streams.out != slave_) close_fd(streams.out);
    close_fd(slave_);
    close_fd(master_);
    throw;
  }
  if (streams.in != slave_) close_fd(streams.in);
  if (streams.out != slave_) close_fd(streams.out);
  pidfd_ = open_pidfd(pid_);
}

PtySession::~PtySession() {
  // A program that is still running is killed with its group and reaped; errors are swallowed
  // because a destructor must not throw.
  if (pid_ > 0 && !status_) {
    kill_group(pid_, SIGKILL);
    try {
      reap(true);
    } catch (...) {
    }
  }
  close_fd(pidfd_);
  close_fd(master_);
  close_fd(slave_);
}

bool PtySession::reap(bool block) {
  // Once a status is stored, waitpid is never called again, since a reaped pid would make it fail.
  if (!status_) status_ = wait_for(pid_, block);
  return status_.has_value();
}

// Waits up to `timeout` for output or the end of the program and takes what has come.
bool PtySession::pump(Milliseconds timeout) {
  std::vector<pollfd> watched;
  if (master_ >= 0) watched.push_back({master_, POLLIN, 0});
  if (!status_ && pidfd_ >= 0) watched.push_back({pidfd_, POLLIN, 0});
  size_t before = transcript_.size();
  // Without a pidfd, the wait is cut to 10 ms so the reap below runs often enough; the result is
  // true only if new bytes arrived.
  int ready = poll(watched.data(), watched.size(), poll_timeout(timeout, status_ ? 0 : pidfd_));
  if (ready < 0 && errno != EINTR) fail("poll");
  if (master_ >= 0) read_available(master_, transcript_);
  reap(false);
  // The program's last bytes are readable once it is reaped; take them in the same turn.
  if (status_ && master_ >= 0) read_available(master_, transcript_);
  return transcript_.size() > before;
}

void PtySession::send(TextView bytes) {
  // Writes every byte or throws. Each time the terminal's queue is full, the write is retried
  // until options_.timeout has passed.
  if (master_ < 0) throw std::logic_error("PtySession::send after hang_up");
  const auto deadline = Clock::now() + options_.timeout;
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t wrote = write(master_, bytes.data() + sent, bytes.size() - sent);
    if (wrote > 0) {
      sent += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno != EAGAIN && errno != EINTR) fail("write to the terminal");
    if (left_until(deadline).count() == 0) fail("write to the terminal: nobody reads", ETIMEDOUT);
    // Full: keep draining the echo and output, or the program may block on us.
    pollfd watched{master_, POLLOUT | POLLIN, 0};
    // Passing -1 caps each wait at 10 ms, so the write is retried regularly even when poll reports
    // nothing.
    int ready = poll(&watched, 1, poll_timeout(left_until(deadline), -1));
    if (ready < 0 && errno != EINTR) fail("poll");
    read_available(master_, transcript_);
  }
}

bool PtySession::read_until(TextView expected) { return read_until(expected, options_.timeout); }

bool PtySession::read_until(TextView expected, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searching from match_end_ consumes each match: with the transcript ab>cd>, two calls of
    // read_until(">") leave match_end_ at 3 and then at 6.
    size_t at = transcript_.find(expected, match_end_);
    if (at != Text::npos) {
      match_end_ = at + expected.size();
      return true;
    }
    // A pump that saw the end has taken the last bytes too, so nothing more can come.
    Milliseconds left = left_until(deadline);
    if (master_ < 0 || status_ || left.count() == 0) return false;
    pump(left);
  }
}

// Collects for the whole duration and ends early only on hang-up or when the program ends. It
// moves neither the match cursor nor take_new's position.
Text PtySession::read_for(Milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  size_t before = transcript_.size();
  for (;;) {
    Milliseconds left = left_until(deadline);
    if (master_ < 0 || status_ || left.count() == 0) break;
    pump(left);
  }
  return transcript_.substr(before);
}

Text PtySession::take_new() {
  // taken_ is a cursor of its own, so take_new and read_until do not affect each other.
  Text fresh = transcript_.substr(taken_);
  taken_ = transcript_.size();
  return fresh;
}

std::optional<ExitStatus> PtySession::wait_exit() { return wait_exit(options_.timeout); }

std::optional<ExitStatus> PtySession::wait_exit(Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Pumping also drains output, so a program blocked writing to the terminal can still reach its
  // end. The result is nullopt if the timeout passes first.
  while (!status_) {
    Milliseconds left = left_until(deadline);
    if (left.count() == 0) break;
    pump(left);
  }
  return status_;
}

std::optional<termios> PtySession::termios_of_slave() const {
  termios mode{};
  if (tcgetattr(slave_, &mode) != 0) return std::nullopt;
  return mode;
}

Text PtySession::unread_input() {
  termios mode{};
  if (tcgetattr(slave_, &mode) != 0) fail("tcgetattr");
  // Out of line mode a partly typed line can be read too.
  termios raw = mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(slave_, TCSANOW, &raw) != 0) fail("tcsetattr");
  Text unread;
  char buffer[256];
  // With VMIN and VTIME at 0, each read returns at once with whatever is queued, and the loop
  // stops at 0. The bytes read are removed from the program's input.
  for (ssize_t got; (got = read(slave_, buffer, sizeof buffer)) > 0;) unread.append(buffer, static_cast<size_t>(got));
  // The saved mode is restored afterwards, whatever was read.
  tcsetattr(slave_, TCSANOW, &mode);
  return unread;
}

// Only the master closes. A later send then throws, and the reading methods stop once master_ is
// -1.
void PtySession::hang_up() { close_fd(master_); }

void PtySession::send_signal(int signal_number) {
  // Nothing is sent once the program is reaped, since its pid and group id may then belong to
  // other processes.
  if (reap(false)) return;
  kill_group(pid_, signal_number);
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Falls back to /usr/bin:/bin when PATH is unset. An empty element gives /name, so PATH /a::/b
  // tries /a/x, /x and /b/x. Returns an empty string when no candidate is executable.
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0;;) {
    const std::size_t colon = folders.find(':', start);
    const std::string candidate = folders.substr(start, colon - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

// Writes CR, LF, TAB and backslash as escapes, keeps other printable ASCII as it is, and shows the
// rest as \xhh in lowercase.
std::string escape_bytes(TextView bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    switch (byte) {
      case '\r': shown += "\\r"; break;
      case '\n': shown += "\\n"; break;
      case '\t': shown += "\\t"; break;
      case '\\': shown += "\\\\"; break;
      default:
        if (byte >= 0x20 && byte < 0x7f) {
          shown += static_cast<char>(byte);
        } else {
          static constexpr char kDigits[] = "0123456789abcdef";
          shown += "\\x";
          shown += kDigits[byte >> 4];
          shown += kDigits[byte & 0xf];
        }
    }
  }
  return shown;
}

std::string describe_difference(TextView expected, TextView actual) {
  if (expected == actual) return {};
  // at ends at the length of the common prefix; when one text is a prefix of the other, it is the
  // shorter one's size.
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  constexpr size_t kBefore = 16;
  constexpr size_t kShown = 64;
  // Each excerpt starts up to 16 bytes before the difference and covers 64 bytes, so a difference
  // at byte 100 shows bytes 84 to 147 of both, with ... marking cut ends. The sizes count raw
  // bytes, not the escaped excerpt.
  size_t from = at > kBefore ? at - kBefore : 0;
  auto excerpt = [&](TextView text) {
    std::string shown = from > 0 ? "..." : "";
    shown += escape_bytes(text.substr(std::min(from, text.size()), kShown));
    if (text.size() > from + kShown) shown += "...";
    return shown;
  };
  std::ostringstream out;
  out << "first difference at byte " << at << " (expected " << expected.size() << " bytes, actual " << actual.size()
      << ")\n  expected: " << excerpt(expected) << "\n  actual:   " << excerpt(actual);
  return out.str();
}

std::string describe_mode(const termios& mode) {
  std::ostringstream out;
  // Flags and control characters are printed in hex and speeds in decimal.
  out << std::hex << "iflag=" << mode.c_iflag << " oflag=" << mode.c_oflag << " cflag=" << mode.c_cflag
      << " lflag=" << mode.c_lflag << " line=" << static_cast<unsigned>(mode.c_line) << std::dec
      << " ispeed=" << cfgetispeed(&mode) << " ospeed=" << cfgetospeed(&mode) << " cc=" << std::hex;
  for (size_t index = 0; index < NCCS; ++index) {
    out << (index == 0 ? "" : ",") << static_cast<unsigned>(mode.c_cc[index]);
  }
  return out.str();
}

// Checks every 5 ms until the slave's mode has ICANON cleared; a failing tcgetattr just keeps it
// waiting. Returns false when the timeout passes.
bool wait_until_single_keys(const PtySession& session, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::optional<termios> mode = session.termios_of_slave();
    if (mode && (mode->c_lflag & ICANON) == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Milliseconds{5});
  }
}

namespace {

// The system call that a thread waits in and its first argument, as the system shows them;
// nullopt while the thread runs or once it has gone.
std::optional<std::pair<long, long>> waiting_call(pid_t process, pid_t thread) {
  std::ifstream shown("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  long first = 0;
  // The second field is read as hex; a file that is missing or does not start with a number gives
  // nullopt.
  if (!(shown >> number >> std::hex >> first)) return std::nullopt;
  return std::pair{number, first};
}

}  // namespace

// Scans every thread of the program every 2 ms for one waiting in read on fd, and returns its id.
// Once the process has gone, the directory cannot be read, and the scan repeats until the
// deadline.
std::optional<pid_t> wait_for_a_thread_reading(const PtySession& session, int fd, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::filesystem::path tasks = "/proc/" + std::to_string(session.pid()) + "/task";
  for (;;) {
    std::error_code gone;
    // The error_code form keeps a process that has vanished from making the iterator throw.
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
      const pid_t thread = std::stoi(task.path().filename().string());
      if (waiting_call(session.pid(), thread) == std::pair{long{SYS_read}, long{fd}}) return thread;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Milliseconds{2});
  }
}

// Checks every 1 ms whether the thread waits in poll or ppoll; returns false when the timeout
// passes.
bool wait_until_thread_polls(const PtySession& session, pid_t thread, Milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto call = waiting_call(session.pid(), thread);
    if (call && (call->first == SYS_poll || call->first == SYS_ppoll)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Milliseconds{1});
  }
}

}  // namespace driver
