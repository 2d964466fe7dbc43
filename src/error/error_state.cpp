#include "error/error_state.h"

#include <cstdlib>
#include <new>

namespace {

ErrorCode pending = 0;
bool event = false;
CriticalErrorAction show_critical_box = nullptr;
[[noreturn]] void exit_at_once() { std::_Exit(0); }
ProcessEnd process_end = exit_at_once;

[[noreturn]] void end_after_critical_error() {
  process_end();
  std::_Exit(0);  // an end that came back
}

// Set aside at start and given back when storage runs out, so that the critical box itself
// finds room to be shown.
void* storage_reserve = nullptr;

thread_local int refusals_allowed = 0;

void on_failed_allocation() {
  if (refusals_allowed > 0) throw std::bad_alloc();
  if (storage_reserve == nullptr) end_after_critical_error();  // the box found no room either
  std::free(storage_reserve);
  storage_reserve = nullptr;
  raise_error_code(out_of_memory);
}

}  // namespace

void raise_out_of_memory_when_storage_fails() {
  if (storage_reserve == nullptr) storage_reserve = std::malloc(256 * 1024);
  std::set_new_handler(on_failed_allocation);
}

StorageMayBeRefused::StorageMayBeRefused() { ++refusals_allowed; }
StorageMayBeRefused::~StorageMayBeRefused() { --refusals_allowed; }

void set_critical_error_road(CriticalErrorAction show_box, ProcessEnd end) {
  show_critical_box = show_box;
  process_end = end != nullptr ? end : exit_at_once;
}

void raise_error_code(ErrorCode code) {
  if (code == out_of_stack_space || code == out_of_memory) {
    if (show_critical_box != nullptr) show_critical_box(code);
    end_after_critical_error();
  }
  if (pending != 0) return;
  pending = code > 0 ? code : illegal_function_call;
  event = true;
}

bool error_pending() { return pending != 0; }
ErrorCode pending_error() { return pending; }
bool event_flag() { return event; }
void clear_event_flag() { event = false; }
void clear_pending_error() { pending = 0; }
