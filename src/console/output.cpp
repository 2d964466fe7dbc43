// Console output: bytes as they are up to a text's first NUL, every LF as CR LF, and the
// runtime library's buffering rule, over a standard output that may have been left non-blocking.

#include "console/output.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>  // sixteen bytes compared at once
#endif

namespace console {
namespace {

// Which of the 16 bytes at `in` are LF or NUL, as bits in memory order.
unsigned line_feeds_and_nuls_of_16(const char* in) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i marked =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  return static_cast<unsigned>(_mm_movemask_epi8(marked));
#else
  unsigned marks = 0;
  for (unsigned i = 0; i < 16; ++i) marks |= unsigned{in[i] == '\n' || in[i] == '\0'} << i;
  return marks;
#endif
}

// The same for the 64 bytes at `in`.
std::uint64_t line_feeds_and_nuls(const char* in) {
  std::uint64_t marks = 0;
  for (unsigned part = 0; part < 4; ++part) {
    marks |= std::uint64_t{line_feeds_and_nuls_of_16(in + 16 * part)} << (16 * part);
  }
  return marks;
}

// Copies `count` bytes in steps of 16, so up to 15 bytes more: the caller has room for them.
void copy_in_steps(char* out, const char* in, std::size_t count) {
  for (std::size_t done = 0; done < count; done += 16) std::memcpy(out + done, in + done, 16);
}

// A standard output that its parent left non-blocking is waited on when it is full, so that no
// console byte is dropped. Any other failure, such as a reader that has gone, ends the write;
// the stream takes a count short of the size as its error.
ssize_t write_waiting_for_room(void*, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t went = write(STDOUT_FILENO, bytes + done, size - done);
    if (went > 0) {
      done += static_cast<std::size_t>(went);
      continue;
    }
    if (went < 0 && errno == EINTR) continue;
    if (went == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    pollfd room{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&room, 1, -1) < 0 && errno != EINTR) break;
  }
  return static_cast<ssize_t>(done);
}

// Still a stream of the runtime library, so its buffering rules hold; only its writes are ours.
std::FILE* open_standard_output_stream() {
  std::FILE* stream = fopencookie(nullptr, "w", {nullptr, write_waiting_for_room, nullptr, nullptr});
  return stream != nullptr ? stream : stdout;
}

}  // namespace

void Output::select_console() {
  if (is_terminal_) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

void Output::set_console_title(TextView title) {
  if (is_terminal_) {
    title = title.substr(0, title.find('\0'));
    std::fputs("\x1b]0;", stream_);
    std::fwrite(title.data(), 1, title.size(), stream_);
    std::fputc('\a', stream_);
  }
  const timespec pause{0, 40'000'000};
  nanosleep(&pause, nullptr);
}

void Output::print_line(TextView text) {
  write_text(text);
  end_line();
}

void Output::print_items(std::initializer_list<TextView> items) {
  for (TextView item : items) write_text(item);
  end_line();
}

void Output::print_prompt(TextView text) { write_text(text); }

void Output::print_parts(std::initializer_list<TextView> parts) {
  for (TextView part : parts) {
    if (!write_text(part)) break;
  }
}

void Output::print_empty_line() { end_line(); }

void Output::clear_screen() {
  if (is_terminal_) std::fputs("\x1b[H\x1b[2J\x1b[3J", stream_);
}

void Output::flush() { std::fflush(stream_); }

bool Output::write_text(TextView text) {
  // The text goes out in large writes, since a terminal takes every write at once, and is
  // searched 64 bytes at a time for its line feeds and its first NUL: a long text may hold a
  // line end every few bytes.
  char staged[64 * 1024];
  char* const last_block = staged + sizeof staged - 256;  // room for one block, all LFs, and a step
  const char* in = text.data();
  const char* const end = in + text.size();
  char* out = staged;
  const auto write_staged = [&] {
    std::fwrite(staged, 1, static_cast<std::size_t>(out - staged), stream_);
    out = staged;
  };
  // Whole blocks, while the steps of a copy from anywhere in one stay inside the text.
  for (; end - in >= 128; in += 64) {
    if (out > last_block) write_staged();
    std::size_t from = 0;
    for (std::uint64_t marks = line_feeds_and_nuls(in); marks != 0; marks &= marks - 1) {
      const auto marked = static_cast<std::size_t>(std::countr_zero(marks));
      copy_in_steps(out, in + from, marked - from);
      out += marked - from;
      if (in[marked] == '\0') {
        write_staged();
        return false;
      }
      *out++ = '\r';
      *out++ = '\n';
      from = marked + 1;
    }
    copy_in_steps(out, in + from, 64 - from);
    out += 64 - from;
  }
  for (; in < end; ++in) {
    if (out > last_block) write_staged();
    if (*in == '\0') break;
    if (*in == '\n') *out++ = '\r';
    *out++ = *in;
  }
  write_staged();
  return in == end;
}

void Output::end_line() {
  std::fwrite("\r\n", 1, 2, stream_);
  std::fflush(stream_);
}

Output open_standard_output() { return Output(open_standard_output_stream(), isatty(STDOUT_FILENO) == 1); }

}  // namespace console
