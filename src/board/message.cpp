#include "board/message.h"

namespace board {

void write_message(console::FileTable&, console::Output&, const Text&, const Text&, const Text&) {}
void read_message(console::FileTable&, Text&, Text&, Text&) {}

}  // namespace board
