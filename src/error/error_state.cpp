#include "error/error_state.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// The script's own: only its thread raises, tests and clears them.
ErrorCode pending = 0;
bool event = false;

CriticalErrorAction show_critical_box = nullptr;
[[noreturn]] void exit_at_once() { std::_Exit(0); }
ProcessEnd process_end = exit_at_once;

// The thread whose critical error is being shown; none while there is none.
std::atomic<std::thread::id> critical_thread{};

// Set aside at start and given back when storage runs out, so that the critical box itself
// finds room to be shown.
std::atomic<void*> storage_reserve{nullptr};

thread_local int refusals_allowed = 0;

[[noreturn]] void take_critical_road(ErrorCode code) {
  claim_critical_road();
  if (show_critical_box != nullptr) show_critical_box(code);
  end_after_critical_error();
}

void on_failed_allocation() {
  if (refusals_allowed > 0) throw std::bad_alloc();
  take_critical_road(out_of_memory);
}

}  // namespace

// A critical error may come on any thread that asks for storage.
void claim_critical_road() {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id none{};
  if (!critical_thread.compare_exchange_strong(none, self)) {
    if (none == self) end_after_critical_error();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::free(storage_reserve.exchange(nullptr));
}

void end_after_critical_error() {
  process_end();
  std::_Exit(0);  // an end that came back
}

void raise_out_of_memory_when_storage_fails() {
  void* none = nullptr;
  void* const reserve = std::malloc(256 * 1024);
  if (!storage_reserve.compare_exchange_strong(none, reserve)) std::free(reserve);
  std::set_new_handler(on_failed_allocation);
}

StorageMayBeRefused::StorageMayBeRefused() { ++refusals_allowed; }
StorageMayBeRefused::~StorageMayBeRefused() { --refusals_allowed; }

void set_critical_error_road(CriticalErrorAction show_box, ProcessEnd end) {
  show_critical_box = show_box;
  process_end = end != nullptr ? end : exit_at_once;
  critical_thread.store(std::thread::id{});
}

void raise_error_code(ErrorCode code) {
  if (code == out_of_stack_space || code == out_of_memory) take_critical_road(code);
  if (pending != 0) return;
  pending = code > 0 ? code : illegal_function_call;
  event = true;
}

bool error_pending() { return pending != 0; }
ErrorCode pending_error() { return pending; }
bool event_flag() { return event; }
void clear_event_flag() { event = false; }
void clear_pending_error() { pending = 0; }
