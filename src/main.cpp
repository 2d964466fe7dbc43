// The start and end of a run: the script's thread beside the run supervisor, and the one way
// out that flushes standard output and gives the terminal back.

#include <atomic>
#include <system_error>
#include <thread>

#include "board/report.h"
#include "board/script.h"
#include "console/clock.h"
#include "console/files.h"
#include "console/input.h"
#include "console/output.h"
#include "console/process.h"
#include "console/sound.h"
#include "console/terminal.h"
#include "error/error_state.h"

namespace {

std::atomic<bool> end_of_run_requested{false};
std::atomic<bool> script_stopped{false};

[[noreturn]] void close_program();

// The platform's objects of the run, made once at its start and handed to all that use them.
struct Platform {
  console::Output out = console::open_standard_output();
  console::Input in = console::open_standard_input(close_program);
  console::FileTable files;
};
Platform* platform = nullptr;

[[noreturn]] void end_process() { console::end_process(platform->out); }

[[noreturn]] void stop_script() {
  script_stopped.store(true);
  for (;;) console::sleep_ms(16);
}

void close_program() {
  end_of_run_requested.store(true);
  stop_script();
}

[[noreturn]] void end_run() {
  platform->files.close_all();
  platform->out.print_prompt("\nPress any key to continue");
  console::discard_pending_input(platform->in);
  console::wait_for_key_event(platform->in);
  close_program();
}

void run_supervisor() {
  console::take_fatal_signals_on_a_stack_of_its_own();
  while (!end_of_run_requested.load()) {
    console::sleep_ms(15);
    console::sleep_ms(1);
  }
  while (!script_stopped.load()) console::sleep_ms(16);
  platform->files.close_all();
  console::stop_audio();
  end_process();
}

}  // namespace

int main(int argc, char** argv) {
  console::prepare_process();
  console::start_audio();
  console::enter_working_folder();
  static Platform made_once;
  platform = &made_once;
  board::set_report_context(argc > 0 ? argv[0] : "", platform->out, platform->in, close_program);
  set_critical_error_road(board::report_critical_error, end_process);
  raise_out_of_memory_when_storage_fails();

  // The supervisor comes first: a critical box must never run beside a live script.
  try {
    std::thread(run_supervisor).detach();
    std::thread([] {
      console::take_fatal_signals_on_a_stack_of_its_own();
      board::Script script(platform->out, platform->in, platform->files, end_run);
      script.run();
    }).detach();
  } catch (const std::system_error&) {
    raise_error_code(out_of_memory);  // no room for a thread is no room at all
  }
  console::wait_for_good();
}
