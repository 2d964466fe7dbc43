#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

// The one pending Error code of the current step. The console services raise into it and test
// it; the board reports it at the end of the step. Only the script's thread touches it; a
// critical error may come on any thread, and the first one ends the process.

using ErrorCode = std::int32_t;
// The number of a step of the dialogue script, named in the error question box.
using StepLine = std::uint32_t;

// The codes the board raises, by their descriptions.
inline constexpr ErrorCode return_without_gosub = 3;
inline constexpr ErrorCode illegal_function_call = 5;
inline constexpr ErrorCode bad_file_name_or_number = 52;
inline constexpr ErrorCode file_not_found = 53;
inline constexpr ErrorCode bad_file_mode = 54;
inline constexpr ErrorCode file_already_open = 55;
inline constexpr ErrorCode input_past_end_of_file = 62;
inline constexpr ErrorCode bad_file_name = 64;
inline constexpr ErrorCode device_unavailable = 68;
inline constexpr ErrorCode permission_denied = 70;
inline constexpr ErrorCode path_file_access_error = 75;
inline constexpr ErrorCode path_not_found = 76;

// The failures that cannot become pending: they show their box and end the process at once.
inline constexpr ErrorCode out_of_stack_space = 256;
inline constexpr ErrorCode out_of_memory = 512;

// The road of a critical error, set by the frame at start: `show_box` shows the error's box and
// `end` ends the process with standard output written out and the terminal given back, also
// when storage runs out again inside the box. Without an end, or after one that returns, the
// process ends at once. Setting the road again readies it for a new first error.
using CriticalErrorAction = void (*)(ErrorCode);
using ProcessEnd = void (*)();
void set_critical_error_road(CriticalErrorAction show_box, ProcessEnd end);
// For a critical box shown by another way than the road's: the claim to it comes first, and the
// end after it. The first claim wins; a second one on the same thread, inside the box, ends the
// process at once; one on any other thread waits for the end that the first brings.
void claim_critical_road();
[[noreturn]] void end_after_critical_error();
// From now on storage that cannot be had for a text, or anything else the board keeps, is the
// critical error 512 rather than an exception.
void raise_out_of_memory_when_storage_fails();

// While one of these lives on a thread, storage that cannot be had there throws std::bad_alloc
// instead. It serves storage_granted alone.
class StorageMayBeRefused {
 public:
  StorageMayBeRefused();
  ~StorageMayBeRefused();
  StorageMayBeRefused(const StorageMayBeRefused&) = delete;
  StorageMayBeRefused& operator=(const StorageMayBeRefused&) = delete;
};

// The one way to ask for storage that may be refused, such as room asked for ahead of need or a
// tone that may go unheard: runs `allocate` and tells whether its storage could be had. A
// refusal anywhere else is the critical error 512.
template <typename Allocate>
bool storage_granted(Allocate allocate) {
  try {
    const StorageMayBeRefused refusable;
    allocate();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {  // more than any text or vector can hold
    return false;
  }
}

// The first code of a step wins; 0 or below is raised as 5, "Illegal function call".
void raise_error_code(ErrorCode code);
bool error_pending();
ErrorCode pending_error();

// Set whenever an error becomes pending; the script runs the step-end check only while it is.
bool event_flag();
void clear_event_flag();
// Yes in the error question box.
void clear_pending_error();
