#include "board/message.h"

#include "error/error_state.h"

namespace board {
namespace {

using console::FileMode;
using console::FileNumber;
using console::FileTable;
using console::OpenFile;
using console::Transfer;

constexpr char end_of_file_byte = 0x1A;
constexpr FileNumber writer_file = 1;
constexpr FileNumber reader_file = 2;

// One byte of a file as the reader sees it: a 0x1A is the end of the file and stays there.
struct Character {
  enum class Kind { byte, end_of_file, failure };
  Kind kind = Kind::end_of_file;
  unsigned char byte = 0;

  bool is(unsigned char value) const { return kind == Kind::byte && byte == value; }
};

bool write_or_raise(FileTable& files, OpenFile& file, std::initializer_list<TextView> parts) {
  switch (files.write_bytes(file, parts)) {
    case Transfer::complete: return true;
    case Transfer::denied: raise_error_code(permission_denied); return false;
    default: raise_error_code(path_file_access_error); return false;
  }
}

// A read that gave no byte: the end of the data, or a failure raised as its code.
Character character_of(Transfer outcome) {
  switch (outcome) {
    case Transfer::cut_short: return {Character::Kind::end_of_file};
    case Transfer::denied: raise_error_code(permission_denied); return {Character::Kind::failure};
    default: raise_error_code(path_file_access_error); return {Character::Kind::failure};
  }
}

// A byte just read; a 0x1A is the end of the file, and the reader stays on it so that every later
// read meets the end again.
Character at_end_of_file_byte(FileTable& files, OpenFile& file, char byte) {
  if (byte != end_of_file_byte) return {Character::Kind::byte, static_cast<unsigned char>(byte)};
  (void)files.set_position(file, files.position(file) - 1);
  return {Character::Kind::end_of_file};
}

// Reads characters up to the first one in `stops`, handing every other one to the sink (none:
// they are dropped), and gives that stop, the end of the file or a failure. A 0x1A is the end
// of the file wherever it stands.
Character read_until(FileTable& files, OpenFile& file, TextView stops, Text* sink) {
  Text stops_and_end(stops);
  stops_and_end.push_back(end_of_file_byte);
  const console::Take taken = files.take_until(file, stops_and_end, sink);
  if (taken.outcome != Transfer::complete) return character_of(taken.outcome);
  return at_end_of_file_byte(files, file, taken.stop);
}

// The next byte of the file.
Character read_char(FileTable& files, OpenFile& file) {
  char byte = 0;
  const Transfer outcome = files.read_bytes(file, 1, &byte).outcome;
  if (outcome != Transfer::complete) return character_of(outcome);
  return at_end_of_file_byte(files, file, byte);
}

// After a CR or an LF: the other one of the pair belongs to the same line end.
void finish_line_end(FileTable& files, OpenFile& file, unsigned char first) {
  const Character next = read_char(files, file);
  if (next.kind != Character::Kind::byte) return;
  if ((first == '\r' && next.is('\n')) || (first == '\n' && next.is('\r'))) return;
  (void)files.set_position(file, files.position(file) - 1);
}

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

}  // namespace

void write_message(FileTable& files, console::Output& out, const Text& user_name, const Text& subject,
                   const Text& body) {
  // Each field goes out with its quotes and comma in one write request, without a copy of it.
  if (!error_pending()) write_text(files, out, writer_file, {"\"", user_name, "\","}, false);
  if (!error_pending()) write_text(files, out, writer_file, {"\"", subject, "\","}, false);
  if (!error_pending()) write_text(files, out, writer_file, {"\"", body, "\""}, true);
}

void write_text(FileTable& files, console::Output& out, FileNumber number, std::initializer_list<TextView> text,
                bool line_end) {
  if (error_pending()) return;
  OpenFile* const file = files.look_up(number);
  if (file == nullptr) return raise_error_code(bad_file_name_or_number);
  if (file->is_screen()) {
    // The screen shows one write request as one text.
    out.print_parts(text);
    if (line_end) out.print_empty_line();
    return;
  }
  if (file->mode() != FileMode::writing) return raise_error_code(bad_file_mode);
  if (!file->has_write_access()) return raise_error_code(path_file_access_error);
  if (write_or_raise(files, *file, text) && line_end) write_or_raise(files, *file, {"\r\n"});
}

void read_message(FileTable& files, Text& from, Text& subject, Text& contents) {
  for (Text* target : {&from, &subject, &contents}) {
    if (!error_pending()) read_field(files, reader_file, *target);
  }
}

void read_field(FileTable& files, FileNumber number, Text& target) {
  if (error_pending()) return;
  OpenFile* const found = files.look_up(number);
  if (found == nullptr) return raise_error_code(bad_file_name_or_number);
  if (found->mode() != FileMode::reading) return raise_error_code(bad_file_mode);
  if (!found->has_read_access()) return raise_error_code(path_file_access_error);
  OpenFile& file = *found;
  using Kind = Character::Kind;

  Character c = read_char(files, file);
  while (c.is(' ') || c.is('\t')) c = read_char(files, file);
  if (c.kind == Kind::failure) return;
  if (c.kind == Kind::end_of_file) {
    target.clear();
    return raise_error_code(input_past_end_of_file);
  }

  Text field;
  const bool quoted = c.is('"');
  const TextView stops = quoted ? TextView("\"") : TextView(",\n\r");
  if (quoted) c = read_char(files, file);
  if (c.kind == Kind::byte && stops.find(static_cast<char>(c.byte)) == TextView::npos) {
    field.push_back(static_cast<char>(c.byte));
    c = read_until(files, file, stops, &field);
  }
  if (c.kind == Kind::failure) return;
  if (!quoted) {
    while (!field.empty() && is_blank(field.back())) field.pop_back();
  }

  // The field's end: whatever follows a closing quote up to a comma or a line end is dropped.
  while (c.kind == Kind::byte && !c.is(',')) {
    if (c.is('\r') || c.is('\n')) {
      finish_line_end(files, file, c.byte);
      break;
    }
    c = read_until(files, file, ",\n\r", nullptr);
  }
  if (c.kind == Kind::failure) return;
  target = std::move(field);
}

}  // namespace board
