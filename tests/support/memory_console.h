#pragma once

// The board's console over memory: typed bytes come from a temporary file, as from a redirected
// standard input, and what the board writes lands in a memory stream, read back as bytes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "console/input.h"
#include "console/output.h"
#include "text.h"

class MemoryConsole {
 public:
  // Only a terminal takes the title and the clearing of the screen.
  enum class OutputKind { file, terminal };

  // A console with an output only.
  explicit MemoryConsole(OutputKind output = OutputKind::file)
      : written_stream_(open_memstream(&written_, &written_size_)),
        out_(written_stream_, output == OutputKind::terminal) {
    if (written_stream_ == nullptr) std::abort();
  }
  // The input ends after the typed bytes, and then calls on_end.
  MemoryConsole(const Text& typed, console::Input::EndAction on_end, OutputKind output = OutputKind::file)
      : MemoryConsole(output) {
    typed_ = file_holding(typed);
    in_.emplace(fileno(typed_), false, on_end);
  }
  ~MemoryConsole() {
    std::fclose(written_stream_);
    std::free(written_);
    if (typed_ != nullptr) std::fclose(typed_);
  }
  MemoryConsole(const MemoryConsole&) = delete;
  MemoryConsole& operator=(const MemoryConsole&) = delete;

  // Throws std::bad_optional_access on a console made without typed bytes.
  console::Input& in() { return in_.value(); }
  console::Output& out() { return out_; }
  Text written() {
    std::fflush(written_stream_);
    return Text(written_, written_size_);
  }

 private:
  static std::FILE* file_holding(const Text& bytes) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) std::abort();
    if (write(fileno(file), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    lseek(fileno(file), 0, SEEK_SET);
    return file;
  }

  std::FILE* typed_ = nullptr;
  char* written_ = nullptr;
  std::size_t written_size_ = 0;
  std::FILE* written_stream_;
  std::optional<console::Input> in_;
  console::Output out_;
};
