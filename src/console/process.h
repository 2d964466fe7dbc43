#pragma once

namespace console {

// Every end of a run that the board performs itself: standard output written out, a borrowed
// terminal given back, exit status 0, and no static destructors run under live threads.
[[noreturn]] void end_process();

}  // namespace console
