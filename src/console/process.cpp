#include "console/process.h"

#include <cstdio>
#include <cstdlib>

#include "console/terminal.h"

namespace console {

void end_process() {
  std::fflush(stdout);
  restore_borrowed_terminal();
  std::_Exit(0);
}

}  // namespace console
