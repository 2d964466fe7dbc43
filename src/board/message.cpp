#include "board/message.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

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

bool write_or_raise(FileTable& files, OpenFile& file, TextView bytes) {
  switch (files.write_bytes(file, bytes.data(), std::ssize(bytes))) {
    case Transfer::complete: return true;
    case Transfer::denied: raise_error_code(permission_denied); return false;
    default: raise_error_code(path_file_access_error); return false;
  }
}

std::size_t first_of(TextView bytes, char wanted, std::size_t limit) {
  if (limit == 0) return 0;  // an empty view may have no data at all
  const void* found = std::memchr(bytes.data(), wanted, limit);
  return found == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
}

// A field that runs past everything at hand is long: room for the rest of the file at once saves
// copying it over and over as it grows. It is only a hint, so a refusal changes nothing.
void make_room_for_rest(FileTable& files, const OpenFile& file, Text& field) {
  const std::optional<std::int64_t> size = files.file_size(file);
  if (!size || *size <= files.position(file)) return;
  const std::size_t room = field.size() + static_cast<std::size_t>(*size - files.position(file));
  try {
    const StorageMayBeRefused hint;
    if (field.capacity() < room) field.reserve(room);
  } catch (const std::bad_alloc&) {
  }
}

// Reads characters up to the first one in `stops`, handing every other one to the sink (none:
// they are dropped), and gives that stop, the end of the file or a failure. The bytes at hand
// are taken in one go: each of them is exactly what read_char would have given one by one.
Character read_until(FileTable& files, OpenFile& file, TextView stops, Text* sink) {
  for (;;) {
    const TextView ahead = files.bytes_at_hand(file);
    std::size_t run = first_of(ahead, end_of_file_byte, ahead.size());
    for (char stop : stops) run = first_of(ahead, stop, run);
    if (sink != nullptr && run > 0 && run == ahead.size()) make_room_for_rest(files, file, *sink);
    if (sink != nullptr) sink->append(ahead.data(), run);
    files.skip_at_hand(file, run);
    const Character next = read_char(files, file);
    if (next.kind != Character::Kind::byte || stops.find(static_cast<char>(next.byte)) != TextView::npos) return next;
    if (sink != nullptr) sink->push_back(static_cast<char>(next.byte));
  }
}

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

}  // namespace

void write_message(FileTable& files, console::Output& out, const Text& user_name, const Text& subject,
                   const Text& body) {
  if (!error_pending()) write_text(files, out, writer_file, "\"" + user_name + "\",", false);
  if (!error_pending()) write_text(files, out, writer_file, "\"" + subject + "\",", false);
  if (!error_pending()) write_text(files, out, writer_file, "\"" + body + "\"", true);
}

void write_text(FileTable& files, console::Output& out, FileNumber number, TextView text, bool line_end) {
  if (error_pending()) return;
  OpenFile* const file = files.look_up(number);
  if (file == nullptr) return raise_error_code(bad_file_name_or_number);
  if (file->is_screen()) return line_end ? out.print_line(text) : out.print_prompt(text);
  if (file->mode != FileMode::writing) return raise_error_code(bad_file_mode);
  if (!file->write_access) return raise_error_code(path_file_access_error);
  if (write_or_raise(files, *file, text) && line_end) write_or_raise(files, *file, "\r\n");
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
  if (found->mode != FileMode::reading) return raise_error_code(bad_file_mode);
  if (!found->read_access) return raise_error_code(path_file_access_error);
  OpenFile& file = *found;
  using Kind = Character::Kind;

  Character c = read_char(files, file);
  while (c.is(' ') || c.is('\t')) c = read_char(files, file);
  if (c.kind == Kind::failure) return;
  if (c.kind == Kind::end_of_file) {
    target.clear();
    return raise_error_code(input_past_end_of_file);
  }

  try {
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
  } catch (const std::bad_alloc&) {
    raise_error_code(out_of_memory);
  }
}

Character read_char(FileTable& files, OpenFile& file) {
  char byte = 0;
  switch (files.read_bytes(file, 1, &byte).outcome) {
    case Transfer::complete: break;
    case Transfer::cut_short: return {Character::Kind::end_of_file};
    case Transfer::denied: raise_error_code(permission_denied); return {Character::Kind::failure};
    default: raise_error_code(path_file_access_error); return {Character::Kind::failure};
  }
  if (byte == end_of_file_byte) {
    // Stay on it, so every later read meets the end again.
    (void)files.set_position(file, files.position(file) - 1);
    return {Character::Kind::end_of_file};
  }
  return {Character::Kind::byte, static_cast<unsigned char>(byte)};
}

void finish_line_end(FileTable& files, OpenFile& file, unsigned char first) {
  const Character next = read_char(files, file);
  if (next.kind != Character::Kind::byte) return;
  if ((first == '\r' && next.is('\n')) || (first == '\n' && next.is('\r'))) return;
  (void)files.set_position(file, files.position(file) - 1);
}

}  // namespace board
