#pragma once

#include "console/files.h"
#include "console/output.h"
#include "text.h"

namespace board {

// The message line, three quoted fields and CR LF, to file number 1.
void write_message(console::FileTable& files, console::Output& out, const Text& user_name, const Text& subject,
                   const Text& body);
// Three fields from file number 2; a field not reached keeps its earlier value.
void read_message(console::FileTable& files, Text& from, Text& subject, Text& contents);

}  // namespace board
