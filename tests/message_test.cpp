/*
 * Tests board::read_message, read_field, write_message and write_text against a console::FileTable
 * of numbered files, an in-memory console and a temporary folder. Errors come back through a
 * pending-error state, not through return values, so each step reads pending_error() after a call
 * and clears it before the next; while a code is pending, reading and writing do nothing. The
 * Message fixture seeds the three reader variables with old values so that a case shows which
 * fields a failed read left alone. Reader compares a regular file, read ahead and in runs, with a
 * pipe read a byte at a time, and FileSizeLimit makes writes fail partway.
 */
#include "board/message.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <string>
#include <thread>

#include "error/error_state.h"
#include "support/memory_console.h"
#include "support/temp_folder.h"

namespace {

using console::FileTable;
using namespace std::string_literals;

class Message : public ::testing::Test {
 protected:
  TempFolder folder;
  FileTable files;
  MemoryConsole console;
  // What earlier reads of the run left in the reader variables.
  Text from = "old from", subject = "old subject", contents = "old contents";

  // The error state lives outside the fixture, so a code left by one test would otherwise make the
  // next test's reads and writes do nothing.
  void SetUp() override { clear_error(); }
  void TearDown() override { clear_error(); }
  static void clear_error() {
    clear_pending_error();
    clear_event_flag();
  }

  // Opens the bytes as file number 2, as step 84 does, and reads them as step 85 does.
  ErrorCode read_back(const std::string& bytes) {
    write_file(folder / "in.txt", bytes);
    files.open_for_reading(folder / "in.txt", 2);
    EXPECT_EQ(pending_error(), 0) << "the open";
    board::read_message(files, from, subject, contents);
    // The caller must clear this code and close number 2 before the next read_back, as the loops
    // below do.
    return pending_error();
  }

  // Step 84's open fails, and so does step 85's read after it, with the reader variables left as they were.
  void expect_open_and_read_fail(const std::string& path, ErrorCode open_code, ErrorCode read_code) {
    files.open_for_reading(path, 2);
    EXPECT_EQ(pending_error(), open_code) << "step 84";
    // Cleared so that the read below is not skipped because of the open's code.
    clear_error();
    board::read_message(files, from, subject, contents);
    EXPECT_EQ(pending_error(), read_code) << "step 85";
    EXPECT_EQ(from + "|" + subject + "|" + contents, "old from|old subject|old contents");
  }

  std::string write_out(const Text& user_name, const Text& writer_subject, const Text& body) {
    files.open_for_writing(folder / "out.txt", 1);
    board::write_message(files, console.out(), user_name, writer_subject, body);
    EXPECT_EQ(pending_error(), 0);
    files.close(1);
    return read_file(folder / "out.txt");
  }
};

// 27 bytes: the quoted name with its comma is 6, the quoted subject with its comma 5, the quoted
// body 14 and CR LF 2.
const std::string worked_example = "\"Ann\",\"Hi\",\"Hello, world\"\r\n";

// Expected values after reading the bytes into variables that start as "old from", "old subject"
// and "old contents", and the code left pending.
struct ReadCase {
  const char* name;
  std::string bytes;
  Text from;
  Text subject;
  Text contents;
  ErrorCode code;
};

// A quoted field ends at its next quote, and anything after that up to the comma or line end is
// dropped, so "Jo"e" gives Jo; an unquoted field is trimmed of spaces and tabs and ends at a
// comma, so Hello, world gives Hello. A line end (CR LF as one, or a lone CR or LF) ends a field,
// and an empty line gives an empty field; 0x1A ends a field even inside quotes. If input ends
// before a field starts, that field comes back empty with code 62 and later ones keep their old
// values.
const ReadCase read_cases[] = {
    {"worked example", worked_example, "Ann", "Hi", "Hello, world", 0},
    {"LF only", "\"Ann\",\"Hi\",\"Hello, world\"\n", "Ann", "Hi", "Hello, world", 0},
    {"LF CR", "\"Ann\",\"Hi\",\"Hello, world\"\n\r", "Ann", "Hi", "Hello, world", 0},
    {"no line end", "\"Ann\",\"Hi\",\"Hello, world\"", "Ann", "Hi", "Hello, world", 0},
    {"empty file", "", "", "old subject", "old contents", 62},
    {"two fields", "\"Ann\",\"Hi\"\r\n", "Ann", "Hi", "", 62},
    {"empty subject and body", "\"Ann\",\"\",\"\"\r\n", "Ann", "", "", 0},
    {"quotes inside values", "\"Jo\"e\",\"Hi\",\"say \"hi\"\"\r\n", "Jo", "Hi", "say ", 0},
    {"spaces then a quote", "\"  \"x\"\",\"Hi\",\"B\"\r\n", "  ", "Hi", "B", 0},
    {"spaces inside quotes", "\" Ann \",\"  Hi\",\"B  \"\r\n", " Ann ", "  Hi", "B  ", 0},
    {"unquoted and trimmed", "  Ann ,Hi\t, Hello, world  \r\n", "Ann", "Hi", "Hello", 0},
    {"unquoted with a quote", "Jo\"e,Hi,B\r\n", "Jo\"e", "Hi", "B", 0},
    {"blanks around a quoted field", " \t\"Ann\" \t,\"Hi\",\"B\"\r\n", "Ann", "Hi", "B", 0},
    {"one field per line", "\"Ann\"\r\n\"Hi\"\r\n\"Hello\"\r\n", "Ann", "Hi", "Hello", 0},
    {"empty first line", "\r\n\"Ann\",\"Hi\"\r\n", "", "Ann", "Hi", 0},
    {"CR CR", "\"Ann\"\r\r\"Hi\"\r\n", "Ann", "", "Hi", 0},
    {"LF LF", "\"Ann\"\n\n\"Hi\"\n", "Ann", "", "Hi", 0},
    {"CR LF inside quotes", "\"a\r\nb\",\"Hi\",\"B\"\r\n", "a\r\nb", "Hi", "B", 0},
    {"Ctrl+Z inside the body", "\"Ann\",\"Hi\",\"Hel\x1alo\"\r\n", "Ann", "Hi", "Hel", 0},
    {"Ctrl+Z after the second line end", "\"Ann\"\r\n\"Hi\"\r\n\x1a\"B\"", "Ann", "Hi", "", 62},
    {"Ctrl+Z first", "\x1a\"Ann\",\"Hi\",\"B\"", "", "old subject", "old contents", 62},
    {"Ctrl+Z after a line end's CR", "\"Ann\"\r\x1a", "Ann", "", "old contents", 62},
    {"quoted body cut by the end", "\"Ann\",\"Hi\",\"Hello, world", "Ann", "Hi", "Hello, world", 0},
    {"a lone quote last", "\"Ann\",\"Hi\",\"", "Ann", "Hi", "", 0},
    {"text after the closing quote", "\"Ann\" x,\"Hi\",\"B\"\r\n", "Ann", "Hi", "B", 0},
    {"a NUL inside", "\"A\0n\",\"Hi\",\"B\"\r\n"s, "A\0n"s, "Hi", "B", 0},
    {"only blanks left", "\"Ann\",\"Hi\",  \t", "Ann", "Hi", "", 62},
    {"more after the third field", "\"Ann\",\"Hi\",\"B\",\"C\"\r\n\"D\"", "Ann", "Hi", "B", 0},
    {"bytes above 127", "\"\xe9\xff\",\"\x80\",\"\x1b\"", "\xe9\xff", "\x80", "\x1b", 0},
};

TEST_F(Message, EveryFieldSyntaxReadsBackItsThreeValues) {
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(c.name);
    from = "old from", subject = "old subject", contents = "old contents";
    EXPECT_EQ(read_back(c.bytes), c.code);
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(subject, c.subject);
    EXPECT_EQ(contents, c.contents);
    clear_error();
    // Clearing and closing each round makes every case start from the same state as the first.
    files.close(2);
  }
}

// The writer quotes each field as it stands, with no escaping of inner quotes, joins the fields
// with commas and ends the line with CR LF; NUL bytes go into the file unchanged.
TEST_F(Message, TheWriterWritesTheFieldsInQuotesAndCrLf) {
  const struct {
    Text user_name, subject, body;
    std::string bytes;
  } cases[] = {
      {"Ann", "Hi", "Hello, world", worked_example},
      {"Ann", "", "", "\"Ann\",\"\",\"\"\r\n"},
      {"Jo\"e", "Hi", "say \"hi\"", "\"Jo\"e\",\"Hi\",\"say \"hi\"\"\r\n"},
      {"  Ann", "Hi  ", "a\0b"s, "\"  Ann\",\"Hi  \",\"a\0b\"\r\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(write_out(c.user_name, c.subject, c.body), c.bytes);
  }
  EXPECT_EQ(worked_example.size(), 27u);
  // Writing to a file puts nothing on the console.
  EXPECT_EQ(console.written(), "");
}

TEST_F(Message, WhatTheWriterWroteReadsBack) {
  write_out("Ann", "Hi", "Hello, world");
  files.open_for_reading(folder / "out.txt", 2);
  board::read_message(files, from, subject, contents);
  EXPECT_EQ(pending_error(), 0);
  EXPECT_EQ(from + "|" + subject + "|" + contents, "Ann|Hi|Hello, world");
}

// Here, and with SCRN: and scrn:x below, a console name in any of these letter cases sends the
// writes to the console, whatever follows the colon.
TEST_F(Message, TheScreenPrintsTheMessageLineAndStoresNothing) {
  files.open_for_writing("Scrn:ignored", 1);
  board::write_message(files, console.out(), "Ann", "Hi", "Hello, world");
  EXPECT_EQ(pending_error(), 0);
  EXPECT_EQ(console.written(), worked_example);
  // With false, nothing is written after the text, as the expected output shows.
  board::write_text(files, console.out(), 1, {"no line end"}, false);
  EXPECT_EQ(console.written(), worked_example + "no line end");
}

TEST_F(Message, TheScreenShowsEachWriteUpToItsFirstNul) {
  // A NUL ends what is shown of the whole write: the quote and comma after it go too.
  files.open_for_writing("SCRN:", 1);
  board::write_message(files, console.out(), "A\0nn"s, "Hi", "B\0x\"\n"s);
  EXPECT_EQ(pending_error(), 0);
  // Traced: the first write, "A\0nn" with its comma, shows as "A; the subject's write "Hi", shows
  // whole; the body's write stops at its NUL as "B; the line end is a write of its own.
  EXPECT_EQ(console.written(), "\"A\"Hi\",\"B\r\n");
}

// The process may write files only so large while one lives; a write past it fails as a write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit is kept so that the old soft limit can be
    // restored without privilege.
    const rlimit limit{bytes, previous_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST_F(Message, AWriteThatFailsPartwayKeepsWhatWentAndGives75) {
  const Text line = "\"Ann\",\"Hi\",\"Body\"\r\n";
  // Inside and at the edges of each write: the three fields, then the line end.
  for (rlim_t limit : {0, 1, 4, 6, 7, 11, 12, 16, 17, 18, 19}) {
    SCOPED_TRACE(limit);
    files.open_for_writing(folder / "out.txt", 1);
    ASSERT_EQ(pending_error(), 0);
    {
      const FileSizeLimit small(limit);
      board::write_message(files, console.out(), "Ann", "Hi", "Body");
    }
    // The line is 19 bytes, sent as writes that end at 6, 11, 17 and 19; below 19 the code is 75
    // and the file keeps exactly the first limit bytes, e.g. limit 7 leaves "Ann", and one quote.
    EXPECT_EQ(pending_error(), limit < line.size() ? 75 : 0);
    EXPECT_EQ(read_file(folder / "out.txt"), line.substr(0, limit));
    clear_error();
    files.close(1);
  }
}

TEST_F(Message, AMissingFileGives53ThenTheReadGives52AndTheValuesStay) {
  expect_open_and_read_fail(folder / "none.txt", 53, 52);
}

TEST_F(Message, AFailedWriterOpenGives52AndWritesNothing) {
  // A name in a folder that does not exist gives 76 at the open; writing to number 1 after it
  // gives 52 and prints nothing.
  files.open_for_writing(folder / "missing/out.txt", 1);
  EXPECT_EQ(pending_error(), 76) << "step 75";
  clear_error();
  board::write_message(files, console.out(), "Ann", "Hi", "B");
  EXPECT_EQ(pending_error(), 52) << "step 76";
  EXPECT_EQ(console.written(), "");
}

TEST_F(Message, AFailedWriteStopsTheMessageLine) {
  // /dev/full opens, but every write to it fails for lack of space, which write_message reports as
  // 75.
  files.open_for_writing("/dev/full", 1);
  ASSERT_EQ(pending_error(), 0);
  board::write_message(files, console.out(), "Ann", "Hi", "B");
  EXPECT_EQ(pending_error(), 75) << "step 76";
}

TEST_F(Message, TheWriterAndReaderCheckModeAndAccess) {
  write_file(folder / "in.txt", worked_example);
  files.open_for_reading(folder / "in.txt", 2);
  // Both directions are checked: writing to a number opened for reading and reading from one
  // opened for writing each give 54, and the failed read leaves its target as it was. Number 0 was
  // never opened and gives 52.
  board::write_text(files, console.out(), 2, {"x"}, false);
  EXPECT_EQ(pending_error(), 54);
  clear_error();
  files.open_for_writing(folder / "out.txt", 1);
  Text target = "kept";
  board::read_field(files, 1, target);
  EXPECT_EQ(pending_error(), 54);
  EXPECT_EQ(target, "kept");
  clear_error();
  board::read_field(files, 0, target);
  EXPECT_EQ(pending_error(), 52);
}

TEST_F(Message, NothingIsReadOrWrittenWhileAnErrorIsPending) {
  write_file(folder / "in.txt", worked_example);
  files.open_for_reading(folder / "in.txt", 2);
  files.open_for_writing(folder / "out.txt", 1);
  // Any pending code, here 5, makes both calls return at once: the values, number 2's position and
  // out.txt stay as they were, and the code is not replaced.
  raise_error_code(5);
  board::read_message(files, from, subject, contents);
  board::write_message(files, console.out(), "Ann", "Hi", "B");
  EXPECT_EQ(pending_error(), 5);
  EXPECT_EQ(from, "old from");
  EXPECT_EQ(files.position(*files.look_up(2)), 0);
  EXPECT_EQ(read_file(folder / "out.txt"), "");
}

TEST_F(Message, ABodyLongerThanTheReadAheadComesBackWhole) {
  // Long runs are read on straight into the field in growing steps; the stop may fall in any.
  const std::size_t sizes[] = {3 * FileTable::read_ahead + 5, (1 << 20) + 7, (3 << 20) + 1};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string body;
    for (std::size_t i = 0; i < size; ++i) body += static_cast<char>('a' + i % 26);
    EXPECT_EQ(read_back("\"Ann\",\"Hi\",\"" + body + "\"\r\n"), 0);
    EXPECT_TRUE(contents == body) << contents.size();
    clear_error();
    files.close(2);
    for (std::size_t cut : {FileTable::read_ahead + 3, size / 2, size - 1}) {
      SCOPED_TRACE(cut);
      // The third field is unquoted here, so it runs up to the 0x1A byte, and what follows that
      // byte never reaches the field.
      EXPECT_EQ(read_back("\"Ann\",\"Hi\"," + body.substr(0, cut) + "\x1a" + body), 0);
      EXPECT_TRUE(contents == body.substr(0, cut)) << contents.size();
      // std::ssize of the literal counts its terminating NUL, hence minus 1: the 11 bytes before
      // the field plus cut put the position on the 0x1A itself.
      EXPECT_EQ(files.position(*files.look_up(2)), std::ssize("\"Ann\",\"Hi\",") - 1 + std::ssize(body.substr(0, cut)))
          << "the reader stays on the 0x1A";
      clear_error();
      files.close(2);
    }
  }
}

// What the reader makes of the bytes from a regular file, read ahead and in long runs, and from
// a pipe, read a byte at a time: the three values, the code and the position after them.
struct ReaderOutcome {
  // Preset values show which fields a read left untouched; the defaulted == compares values, code
  // and position together.
  Text values[3] = {"1", "2", "3"};
  ErrorCode code = 0;
  std::int64_t position = 0;
  friend bool operator==(const ReaderOutcome&, const ReaderOutcome&) = default;
};

class Reader : public Message {
 protected:
  ReaderOutcome read_three(const std::string& name) {
    ReaderOutcome outcome;
    files.open_for_reading(name, 2);
    board::read_message(files, outcome.values[0], outcome.values[1], outcome.values[2]);
    outcome.code = pending_error();
    outcome.position = files.position(*files.look_up(2));
    clear_error();
    files.close(2);
    return outcome;
  }
  ReaderOutcome from_file(const std::string& bytes) {
    write_file(folder / "in.txt", bytes);
    return read_three(folder / "in.txt");
  }
  // A writer beside the reader, since more than a pipe holds may be written.
  ReaderOutcome from_pipe(const std::string& bytes) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t part = write(ends[1], bytes.data() + sent, bytes.size() - sent);
        if (part <= 0) break;
        sent += static_cast<std::size_t>(part);
      }
      // Closing the write end after the last byte lets the reader see end of input once it has
      // read everything.
      close(ends[1]);
    });
    ReaderOutcome outcome = read_three("/dev/fd/" + std::to_string(ends[0]));
    close(ends[0]);
    writer.join();
    return outcome;
  }
};

TEST_F(Reader, LongRunsFromAFileGiveWhatOneByteReadsFromAPipeGive) {
  // Stops and the end of the file before, at and after the edges of the read-ahead and of the
  // long runs' steps.
  const std::size_t edges[] = {64 << 10, (128 << 10) + 1, (384 << 10) + 3};
  for (std::size_t edge : edges) {
    for (const std::string ending : {"\"", "\x1a", ""}) {
      std::string field;
      // Seven bytes precede the field and it has edge minus 12 letters, so with an ending and
      // "tail" the file is edge bytes long, or edge minus 1 with no ending, where the quoted field
      // runs on through "tail" to the end.
      for (std::size_t i = 0; i + 12 < edge; ++i) field += static_cast<char>('a' + i % 26);
      const std::string bytes = "\"Ann\",\"" + field + ending + "tail";
      SCOPED_TRACE(std::to_string(edge) + " with " + ::testing::PrintToString(ending));
      EXPECT_TRUE(from_file(bytes) == from_pipe(bytes));
    }
  }
}

// The same bytes through a pipe, where every read is a single byte from the system, and through a
// regular file, where the reader takes what is at hand in runs: values, codes and positions agree.
TEST_F(Message, RunsAtHandGiveWhatSingleByteReadsGive) {
  // The fixed seed makes the 400 rounds the same on every run.
  std::mt19937 random(12345);
  // The bytes the reader treats specially, plus two ordinary letters and NUL.
  const char alphabet[] = {'"', ',', '\r', '\n', ' ', '\t', '\x1a', 'a', 'b', '\0'};
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    // An empty pipe fails its first byte, so every round has at least one.
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) bytes += alphabet[random() % sizeof alphabet];
    SCOPED_TRACE(::testing::PrintToString(bytes));

    Text file_values[3] = {"1", "2", "3"};
    write_file(folder / "in.txt", bytes);
    files.open_for_reading(folder / "in.txt", 2);
    board::read_message(files, file_values[0], file_values[1], file_values[2]);
    const ErrorCode file_code = pending_error();
    const std::int64_t file_position = files.position(*files.look_up(2));
    clear_error();
    files.close(2);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // At most 40 bytes, so one write puts the whole string in the pipe and its write end can be
    // closed before reading starts.
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), std::ssize(bytes));
    close(ends[1]);
    Text pipe_values[3] = {"1", "2", "3"};
    files.open_for_reading("/dev/fd/" + std::to_string(ends[0]), 2);
    // Opening through /dev/fd gave the table a descriptor of its own, so the test's end can be
    // closed before the read.
    close(ends[0]);
    board::read_message(files, pipe_values[0], pipe_values[1], pipe_values[2]);
    const ErrorCode pipe_code = pending_error();
    const std::int64_t pipe_position = files.position(*files.look_up(2));
    clear_error();
    files.close(2);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(file_values[i], pipe_values[i]) << i;
    EXPECT_EQ(file_code, pipe_code);
    EXPECT_EQ(file_position, pipe_position);
  }
}

}  // namespace
