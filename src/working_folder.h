#pragma once

#include "text.h"

// The folder that the board works in: its executable's own, cut at the last slash, backslash
// or colon (a colon stays). A path without any of them is returned whole.
Text working_folder_of(TextView executable_path);

// Makes the executable's folder the current one; a failure leaves the current folder as it was.
void enter_working_folder();
