// The message writer and reader in whole visits of the real program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "support/driver.h"
#include "support/screens.h"
#include "support/temp_folder.h"

namespace {

using driver::describe_difference;
using driver::ExitStatus;
using driver::RunResult;
namespace fs = std::filesystem;

// The 27 bytes the writer stores for Ann, Hi and Hello, world.
const std::string message_line = "\"Ann\",\"Hi\",\"Hello, world\"\r\n";

// The screen text of one successful read: the filename prompt, then three labelled values, each
// line ended by CR LF. "Message Filename: " is 18 characters, so substr(18) gives the labels
// alone, as printed after error boxes that follow the prompt.
std::string reader(const std::string& from, const std::string& subject, const std::string& contents) {
  return "Message Filename: From: " + from + "\r\nSubject: " + subject + "\r\nContents: " + contents + "\r\n";
}

// A copy of the board in a folder of its own, which is its working folder, so that relative
// names land there and nowhere else.
class MessageVisit : public ::testing::Test {
 protected:
  TempFolder folder;
  // bin is where relative names land, as the test started from another working folder checks.
  std::string bin = folder / "bin";
  std::string program = folder / "bin/board";

  void SetUp() override {
    fs::create_directory(bin);
    fs::copy_file(BOARD_PROGRAM, program);
  }

  // The error question box stays on the console, whatever display the test has.
  RunResult visit(const std::string& input, driver::Options options = {}) {
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    RunResult run = driver::run_piped(program, input, options);
    // Every visit must leave stderr empty and exit with status 0, whatever the test then compares.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, ExitStatus::exited_with(0));
    return run;
  }
};

TEST_F(MessageVisit, AMessageWrittenIsReadBackInTheSameRun) {
  const std::string name = folder / "msg.txt";
  // The input is the user name, 1 to write, the file name, the subject and a body typed in quotes,
  // which the stored line holds as Hello, world; then 2 and the name to read it back, 4, after
  // which the farewell shows, and k for the last key wait.
  const RunResult run = visit("Ann\n1\n" + name + "\nHi\n\"Hello, world\"\n2\n" + name + "\n4\nk");
  const std::string expected = screens::start("Ann") + screens::main_menu + screens::writer_prompts +
                               screens::main_menu + reader("Ann", "Hi", "Hello, world") + screens::main_menu +
                               screens::farewell;
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  EXPECT_EQ(read_file(name), message_line);
  EXPECT_EQ(read_file(name).size(), 27u);
}

TEST_F(MessageVisit, FailedReadsShowWhatEarlierReadsLeft) {
  const std::string name = folder / "msg.txt";
  write_file(folder / "empty.txt", "");
  // Read, then a name that does not exist (nothing is read), then an empty file (only the
  // first field is read, and comes back empty). Each box is answered y.
  const RunResult run = visit("Ann\n1\n" + name + "\nHi\n\"Hello, world\"\n2\n" + name + "\n2\n" +
                              (folder / "none.txt") + "\nyy2\n" + (folder / "empty.txt") + "\ny4\nk");
  // After each box the labels print the values the variables then hold: the missing file leaves
  // all three from the first read, and the empty file empties only the first field.
  const std::string expected = screens::start("Ann") + screens::main_menu + screens::writer_prompts +
                               screens::main_menu + reader("Ann", "Hi", "Hello, world") + screens::main_menu +
                               "Message Filename: " + screens::error_box(53, 84, "File not found") +
                               screens::error_box(52, 85, "Bad file name or number") +
                               reader("Ann", "Hi", "Hello, world").substr(18) + screens::main_menu +
                               "Message Filename: " + screens::error_box(62, 85, "Input past end of file") +
                               reader("", "Hi", "Hello, world").substr(18) + screens::main_menu + screens::farewell;
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  // The failed read creates no file.
  EXPECT_FALSE(fs::exists(folder / "none.txt"));
}

TEST_F(MessageVisit, TheScreenAsTheWritersNameShowsTheLineAndStoresNothing) {
  // The second writer name, scrn:x, shows that lower case and text after the colon still send the
  // line to the console.
  const RunResult run = visit("Ann\n1\nSCRN:\nHi\n\"Hello, world\"\n1\nscrn:x\nSubject\nBody\n4\nk");
  const std::string expected = screens::start("Ann") + screens::main_menu + screens::writer_prompts + message_line +
                               screens::main_menu + screens::writer_prompts + "\"Ann\",\"Subject\",\"Body\"\r\n" +
                               screens::main_menu + screens::farewell;
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  // Neither console name made a file beside the executable.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1) << "only the board itself";
}

TEST_F(MessageVisit, ARelativeNameLandsBesideTheExecutableWhereverItIsStarted) {
  const std::string elsewhere = folder / "elsewhere";
  fs::create_directory(elsewhere);
  driver::Options options;
  options.working_directory = elsewhere;
  // The program is started from elsewhere, yet note.txt is written and read in bin.
  const RunResult run = visit("Ann\n1\nnote.txt\nHi\n\"Hello, world\"\n2\nnote.txt\n4\nk", options);
  const std::string expected = screens::start("Ann") + screens::main_menu + screens::writer_prompts +
                               screens::main_menu + reader("Ann", "Hi", "Hello, world") + screens::main_menu +
                               screens::farewell;
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  EXPECT_EQ(read_file(folder / "bin/note.txt"), message_line);
  // Nothing is written in the working folder.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(MessageVisit, AShortFieldOfAHugeFileIsReadWithoutRunningOutOfMemory) {
  // A first field longer than two read-aheads, so that room for the rest of the file is asked
  // for, then holes: room for all of that cannot be had, and the field needs none.
  const TempFolder in_memory("/dev/shm");  // a file system whose files may be as large as a size goes
  const struct {
    const char* name;
    std::string path;
    std::int64_t size;
    bool asks_the_allocator;  // a sanitizer's allocator ends the process instead of refusing
  } cases[] = {
      {"a terabyte", folder / "huge.txt", std::int64_t{1} << 40, true},
      {"more than any text can hold", in_memory / "huge.txt", std::numeric_limits<std::int64_t>::max(), false},
  };
  const std::string from(3 * 64 * 1024 + 5, 'a');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipped where storage failures cannot be tested, since there the allocator would end the
    // process instead of refusing.
    if (c.asks_the_allocator && !driver::storage_failures_testable) continue;
    write_file(c.path, "\"" + from + "\",\"s\",\"b\"\r\n");
    // truncate grows the file to the case's size with zero bytes after the message line; the
    // expected screen shows the three fields from its start and none of the zeros.
    ASSERT_EQ(truncate(c.path.c_str(), c.size), 0) << std::strerror(errno);
    const RunResult run = visit("Ann\n2\n" + c.path + "\n4\nk");
    const std::string expected =
        screens::start("Ann") + screens::main_menu + reader(from, "s", "b") + screens::main_menu + screens::farewell;
    EXPECT_TRUE(run.out == expected) << describe_difference(expected, run.out);
  }
}

TEST_F(MessageVisit, AnExistingMessageIsReplacedWhole) {
  const std::string name = folder / "msg.txt";
  write_file(name, "\"Old\",\"Subject\",\"A much longer body than the new one\"\r\n");
  const RunResult run = visit("Bo\n1\n" + name + "\nS\nB\n2\n" + name + "\n4\nk");
  // The file holds only the new line, with nothing of the longer old line after it, so opening for
  // writing empties the file first.
  EXPECT_EQ(read_file(name), "\"Bo\",\"S\",\"B\"\r\n");
  EXPECT_NE(run.out.find(reader("Bo", "S", "B")), std::string::npos) << driver::escape_bytes(run.out);
}

TEST_F(MessageVisit, EachFailedWriterStepIsReportedAtItsStepAndTheMenuFollows) {
  fs::create_directory(folder / "folder");
  ASSERT_EQ(mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
  // Each name but /dev/full fails at the open, step 75, with its own code, and the write at step
  // 76 then gives 52; /dev/full opens and fails only at the write, with 75.
  const struct {
    std::string name;
    std::string boxes;
  } cases[] = {
      {folder / "missing/a.txt",
       screens::error_box(76, 75, "Path not found") + screens::error_box(52, 76, "Bad file name or number")},
      {folder / "folder",
       screens::error_box(70, 75, "Permission denied") + screens::error_box(52, 76, "Bad file name or number")},
      {"/sys/x.txt",
       screens::error_box(70, 75, "Permission denied") + screens::error_box(52, 76, "Bad file name or number")},
      {"/dev/full", screens::error_box(75, 76, "Path/File access error")},
      {folder / "pipe.txt",  // nobody reads it, and the open does not wait for a reader
       screens::error_box(68, 75, "Device unavailable") + screens::error_box(52, 76, "Bad file name or number")},
      {"COM:", screens::error_box(64, 75, "Bad file name") + screens::error_box(52, 76, "Bad file name or number")},
      {"COM256:", screens::error_box(64, 75, "Bad file name") + screens::error_box(52, 76, "Bad file name or number")},
      {"COM1:9600,X",
       screens::error_box(64, 75, "Bad file name") + screens::error_box(52, 76, "Bad file name or number")},
      {"COM1:,,,,BIN,ASC",
       screens::error_box(64, 75, "Bad file name") + screens::error_box(52, 76, "Bad file name or number")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = visit("Ann\n1\n" + c.name + "\nHi\nBody\nyy4\nk");
    const std::string expected = screens::start("Ann") + screens::main_menu + screens::writer_prompts + c.boxes +
                                 screens::main_menu + screens::farewell;
    EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  }
  // The failed opens made no folder, and the folder given as a file name is still a folder.
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_TRUE(fs::is_directory(folder / "folder"));
}

TEST_F(MessageVisit, AReaderNameThatOpensButGivesNoFirstByteFailsBothStepsAndIsClosedAfter) {
  ASSERT_EQ(mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
  const std::string message = folder / "msg.txt";
  write_file(message, message_line);
  const struct {
    std::string name;
    std::string boxes;
    std::string shown;  // what the three labels show after the failed read
  } cases[] = {
      {"SCRN:",
       screens::error_box(75, 84, "Path/File access error") + screens::error_box(75, 85, "Path/File access error"),
       reader("Ann", "Hi", "Hello, world")},
      {"scrn:x",
       screens::error_box(75, 84, "Path/File access error") + screens::error_box(75, 85, "Path/File access error"),
       reader("Ann", "Hi", "Hello, world")},
      {folder / "pipe.txt",  // nobody writes it, and the open does not wait for a writer
       screens::error_box(75, 84, "Path/File access error") + screens::error_box(62, 85, "Input past end of file"),
       reader("", "Hi", "Hello, world")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A message read before, the failed read, and a read after it: the number stays open on the
    // failed read and step 89 closes it.
    const RunResult run = visit("Ann\n2\n" + message + "\n2\n" + c.name + "\nyy2\n" + message + "\n4\nk");
    const std::string expected = screens::start("Ann") + screens::main_menu + reader("Ann", "Hi", "Hello, world") +
                                 screens::main_menu + "Message Filename: " + c.boxes + c.shown.substr(18) +
                                 screens::main_menu + reader("Ann", "Hi", "Hello, world") + screens::main_menu +
                                 screens::farewell;
    EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  }
}

TEST_F(MessageVisit, NoEndsTheRunAtOnceAndWhatWasWrittenStays) {
  const std::string name = folder / "msg.txt";
  // Answering n to the box ends the run: output stops after the box, the rest of the input is
  // never used, the run still exits with 0, and msg.txt keeps the line written before.
  const RunResult run = visit("Ann\n1\n" + name + "\nHi\n\"Hello, world\"\n2\n" + (folder / "none.txt") + "\nn4\nk");
  const std::string expected = screens::start("Ann") + screens::main_menu + screens::writer_prompts +
                               screens::main_menu + "Message Filename: " + screens::error_box(53, 84, "File not found");
  EXPECT_EQ(run.out, expected) << describe_difference(expected, run.out);
  EXPECT_EQ(read_file(name), message_line);
}

}  // namespace
