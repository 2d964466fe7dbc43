#pragma once

// Starts the real program for end-to-end tests, either on pipes (run_piped) or on a pseudo-terminal
// of its own (PtySession), and keeps every byte it writes. Failures of the driver itself (a program
// that cannot be started, a pty that cannot be made) throw std::system_error, which GoogleTest
// reports as a failed test.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

using Text = std::string;
using TextView = std::string_view;
using Milliseconds = std::chrono::milliseconds;

// Where a standard stream of the child goes. `normal` is a pipe under run_piped and the terminal
// under PtySession; `file` opens Options::stdin_path / stdout_path (/dev/full for write faults).
enum class Stream { normal, closed, file };

struct Options {
  std::string working_directory{};  // empty: the test's own
  std::vector<Text> args{};  // after argv[0]
  std::optional<Text> argv0{};  // the name the program is started with; default: its path
  // Applied over the test's environment: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> environment{};
  // run_piped: the whole run; PtySession: send, and each wait that is given no time of its own.
  Milliseconds timeout{20000};
  Stream stdin_stream = Stream::normal;
  std::string stdin_path{};  // opened read-only
  Stream stdout_stream = Stream::normal;
  std::string stdout_path{};  // opened write-only, created and truncated if it is a regular file
  // run_piped: the output pipe is handed over non-blocking, as some parents leave it, and as
  // small as the system allows; the driver reads nothing from it for the first
  // `stdout_unread_for`, so that it fills.
  bool stdout_nonblocking = false;
  Milliseconds stdout_unread_for{0};
  unsigned short rows = 24;  // window size of the pseudo-terminal
  unsigned short columns = 80;
};

struct ExitStatus {
  enum class Kind { exited, killed };
  Kind kind = Kind::exited;
  int number = 0;  // exit code, or the signal that ended the process

  static ExitStatus exited_with(int code) { return {Kind::exited, code}; }
  static ExitStatus killed_by(int signal_number) { return {Kind::killed, signal_number}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit 3", "signal 9 (SIGKILL)": what GoogleTest prints for a status that did not match.
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

struct RunResult {
  Text out;
  Text err;
  ExitStatus status;
  bool timed_out = false;  // then the process group was killed and status says SIGKILL
};

// Runs `program` (a path, not looked up on PATH; no shell) with `input` fed to its standard input,
// which is then closed, and waits for it to end and close its output.
RunResult run_piped(const std::string& program, TextView input, const Options& options = {});

// The program on a fresh pseudo-terminal that is its controlling terminal, in a session and process
// group of its own. The driver keeps the slave side open as well, so the terminal and its mode
// outlive the program; for that reason the end of the program is seen through its exit, not
// through EIO on the master.
class PtySession {
 public:
  explicit PtySession(const std::string& program, const Options& options = {});
  ~PtySession();  // kills the process group if the program still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types bytes as a keyboard would (the terminal's line discipline sees them). Output that
  // arrives meanwhile is kept.
  void send(TextView bytes);

  // Waits until `expected` has arrived after the end of the previous match, so that a prompt
  // shown twice needs two calls. False on the time-out, or once the program has ended and the
  // bytes are not there.
  bool read_until(TextView expected);
  bool read_until(TextView expected, Milliseconds timeout);

  // Collects output for the whole duration and returns what came in it.
  Text read_for(Milliseconds duration);

  // Every byte read from the terminal so far.
  const Text& transcript() const { return transcript_; }
  // The bytes read since the previous take_new (or the start); independent of read_until.
  Text take_new();

  // Output is still collected while waiting. nullopt: still running after the timeout.
  std::optional<ExitStatus> wait_exit();
  std::optional<ExitStatus> wait_exit(Milliseconds timeout);

  // The terminal's mode as it was before the program started, and as it is now (nullopt once
  // the terminal is hung up).
  const termios& termios_at_start() const { return termios_at_start_; }
  std::optional<termios> termios_of_slave() const;

  // What the terminal holds of the typed bytes that nobody has read: what a shell would read
  // next. Only meaningful once the program has ended.
  Text unread_input();

  // Closes the master side: the program's session gets SIGHUP, and the terminal is gone.
  void hang_up();
  // To the program's process group; nothing once the program has been reaped.
  void send_signal(int signal_number);

  pid_t pid() const { return pid_; }

 private:
  bool pump(Milliseconds timeout);
  bool reap(bool block);

  Options options_;
  int master_ = -1;
  int slave_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  termios termios_at_start_{};
  Text transcript_;
  size_t match_end_ = 0;
  size_t taken_ = 0;
};

// ThreadSanitizer holds a signal back while the thread it lands on is blocked in read(), so in
// that build a key such as Ctrl+C does not end a program that waits for a key.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool signals_reach_blocked_reads = false;
#else
inline constexpr bool signals_reach_blocked_reads = true;
#endif

// A sanitizer's own allocator ends the process when storage runs out, before the board can,
// and its shadow memory does not fit under a small address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool storage_failures_testable = false;
#else
inline constexpr bool storage_failures_testable = true;
#endif

// Waits until the program has taken the terminal out of line mode (a key wait or a console
// question box), so that a key sent next meets its mode and not the line discipline's.
bool wait_until_single_keys(const PtySession& session, Milliseconds timeout = Milliseconds{5000});

// A thread of the program that waits in read() on the descriptor, once one does; nullopt after
// the time-out. With wait_until_thread_polls, a test sees that the reader has taken what was
// typed and waits for more: the rest of a key, or input after Ctrl+D.
std::optional<pid_t> wait_for_a_thread_reading(const PtySession& session, int fd,
                                               Milliseconds timeout = Milliseconds{5000});
// Waits until that thread waits in poll().
bool wait_until_thread_polls(const PtySession& session, pid_t thread, Milliseconds timeout = Milliseconds{5000});

// The path of a program found on PATH, or empty.
std::string find_program(const std::string& name);

// Shows every byte readably: printable ASCII as itself, \r \n \t \\ as such, the rest as \xHH.
std::string escape_bytes(TextView bytes);

// Empty when equal; otherwise the offset of the first differing byte and both texts escaped from
// a little before it, for EXPECT_EQ(expected, actual) << describe_difference(expected, actual).
std::string describe_difference(TextView expected, TextView actual);

// Every field of a terminal mode in hex, so two modes compare as strings with a readable diff.
std::string describe_mode(const termios& mode);

}  // namespace driver
