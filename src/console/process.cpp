/*
 * Sets the process up before a run and ends it afterwards. Standard numbers 0 to 2 are kept
 * occupied, SIGPIPE and SIGXFSZ are ignored, and the executable's folder becomes the current one.
 * The run ends by flushing output and giving back the terminal, then calling _Exit so that no
 * static destructor runs.
 */
#include "console/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "console/output.h"
#include "console/terminal.h"

namespace console {

void prepare_process() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // open takes the lowest free number, and the lower standard numbers are open by this turn of
    // the loop, so the new file lands on fd itself.
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  take_fatal_signals_on_a_stack_of_its_own();
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

Text working_folder_of(TextView executable_path) {
  const std::size_t last = executable_path.find_last_of("\\/:");
  if (last == TextView::npos) return Text(executable_path);
  // "/opt/b/run" gives "/opt/b", and "A:run" gives "A:", since a cut at a colon keeps the colon.
  return Text(executable_path.substr(0, executable_path[last] == ':' ? last + 1 : last));
}

void enter_working_folder() {
  std::vector<char> path(65536);
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return;
  const Text folder = working_folder_of(TextView(path.data(), static_cast<std::size_t>(length)));
  // An empty name is refused by the system, which leaves the folder unchanged as it should.
  (void)chdir(folder.c_str());
}

void wait_for_good() {
  for (;;) pause();
}

void end_process(Output& out) {
  out.flush();
  restore_borrowed_terminal();
  std::_Exit(0);
}

}  // namespace console
