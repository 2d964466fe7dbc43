#pragma once

namespace console {

// Every end of a run that the board performs itself: standard output written out, a borrowed
// terminal given back, exit status 0, and no static destructors run under live threads.
[[noreturn]] void end_process();

// A standard stream that the caller closed is opened on /dev/null, so that no file the board
// opens later can take its number and receive console bytes.
void fill_closed_standard_streams();

}  // namespace console
