#pragma once

#include "console/input.h"
#include "console/output.h"
#include "text.h"

namespace console {

enum class BoxAnswer { yes, no };

// The error question with the buttons Yes (the default) and No: a desktop window when there is
// a display and zenity is at hand, the console otherwise. A box that cannot be shown is No.
BoxAnswer show_error_question(TextView title, TextView text, Output& out, Input& in);
// The critical-error box with its single OK; it returns once it has been seen, and the caller
// ends the process.
void show_critical_error(TextView title, TextView text, Output& out, Input& in);

// The console forms on given streams. The question takes y or n in either case and nothing
// else; the end of the input is No. The critical form returns after one key or the end of input.
BoxAnswer ask_on_console(TextView title, TextView text, Output& out, Input& in);
void wait_on_console(TextView title, TextView text, Output& out, Input& in);

// The desktop takes only UTF-8: the text up to its first NUL, each byte that breaks the
// encoding shown as U+FFFD.
Text as_valid_utf8(TextView text);

}  // namespace console
