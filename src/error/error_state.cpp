#include "error/error_state.h"

#include <cstdlib>

namespace {

ErrorCode pending = 0;
bool event = false;
CriticalErrorAction critical_action = nullptr;

}  // namespace

void set_critical_error_action(CriticalErrorAction action) { critical_action = action; }

void raise_error_code(ErrorCode code) {
  if (code == out_of_stack_space || code == out_of_memory) {
    if (critical_action != nullptr) critical_action(code);
    std::_Exit(0);
  }
  if (pending != 0) return;
  pending = code > 0 ? code : 5;
  event = true;
}

bool error_pending() { return pending != 0; }
ErrorCode pending_error() { return pending; }
bool event_flag() { return event; }
void clear_event_flag() { event = false; }
void clear_pending_error() { pending = 0; }
