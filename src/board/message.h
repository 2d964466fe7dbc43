#pragma once

#include <initializer_list>

#include "console/files.h"
#include "console/output.h"
#include "text.h"

namespace board {

// The message line, three quoted fields and CR LF, to file number 1; after a failure nothing
// more is written.
void write_message(console::FileTable& files, console::Output& out, const Text& user_name, const Text& subject,
                   const Text& body);
// The text, given in its parts, in one write request and, if asked, CR LF in another, at the
// file's position; a file of the screen kind prints it.
void write_text(console::FileTable& files, console::Output& out, console::FileNumber number,
                std::initializer_list<TextView> text, bool line_end);

// Three fields from file number 2; a field not reached keeps its earlier value.
void read_message(console::FileTable& files, Text& from, Text& subject, Text& contents);
// One field from the file's position into the target, which keeps its value when the read fails.
void read_field(console::FileTable& files, console::FileNumber number, Text& target);

}  // namespace board
