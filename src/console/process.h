#pragma once

#include "console/output.h"
#include "text.h"

namespace console {

// Readies the process for a run; its first thread gets a stack of its own for a fatal signal's
// handler. A standard stream that the caller closed is opened on
// /dev/null, so that no file the board opens later can take its number and receive console
// bytes; and a reader gone from a pipe, or a file grown to the size limit of the process, is a
// failed write, not the end of the board.
void prepare_process();

// The folder that the board works in: its executable's own, cut at the last slash, backslash
// or colon (a colon stays). A path without any of them is returned whole.
Text working_folder_of(TextView executable_path);
// Makes the executable's folder the current one; a failure leaves the current folder as it was.
void enter_working_folder();

// Blocks the calling thread for good without using the processor.
[[noreturn]] void wait_for_good();

// Every end of a run that the board performs itself: standard output written out, a borrowed
// terminal given back, exit status 0, and no static destructors run under live threads.
[[noreturn]] void end_process(Output& out);

}  // namespace console
