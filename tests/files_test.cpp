/*
 * Tests the console's gather list and its table of numbered files against real files, a socket, a
 * pipe and /dev/full. The table reports refused opens and bad numbers through a pending error code
 * kept outside the table, so each test reads that code with take_error, which also clears it, and
 * the fixture clears it around every test. While a code is pending, opens and closes do nothing.
 * Byte operations instead return a Transfer outcome and raise no code. Each test runs in its own
 * temporary folder, which is also its working folder, and the table's serial prefix lies in that
 * folder.
 */
#include "console/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/gather.h"
#include "error/error_state.h"
#include "support/temp_folder.h"

namespace {

// The bytes of a gather list that have not gone yet.
std::string left_in(const console::GatherList& list) {
  std::string bytes;
  // Joins what each remaining part still holds, so a skip that went wrong shows as a wrong tail of
  // "abcdef".
  for (int i = 0; i < list.count(); ++i)
    bytes.append(static_cast<const char*>(list.parts()[i].iov_base), list.parts()[i].iov_len);
  return bytes;
}

TEST(GatherList, AWriteThatWentPartwayLeavesTheRestInOrder) {
  // Steps that end inside a part, on its edge, across an empty part and at the end.
  const std::vector<std::vector<std::size_t>> step_lists = {{0}, {1}, {2}, {3}, {6}, {1, 1}, {1, 3}, {4, 1, 1}, {2, 4}};
  for (const std::vector<std::size_t>& steps : step_lists) {
    SCOPED_TRACE(::testing::PrintToString(steps));
    // Six bytes in four parts; the empty second part checks that a skip crosses a part of length
    // zero.
    console::GatherList list({"ab", "", "cde", "f"});
    std::size_t went = 0;
    for (std::size_t step : steps) {
      list.skip(step);
      went += step;
      EXPECT_EQ(left_in(list), std::string("abcdef").substr(went));
      EXPECT_EQ(list.size(), 6 - went);
      EXPECT_EQ(list.empty(), went == 6);
    }
  }
}

using console::FileMode;
using console::FileNumber;
using console::FileTable;
using console::OpenFile;
using console::Transfer;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Each test works in a folder of its own, which is also the working folder, so relative names
// land there; no port exists under its serial prefix.
class Files : public ::testing::Test {
 protected:
  // Members are built in this order, so the folder exists before the table takes its serial prefix
  // from it, and previous is read before SetUp moves into the folder.
  TempFolder folder;
  fs::path previous = fs::current_path();
  FileTable files{folder / "ttyS"};

  void SetUp() override {
    // Relative names in the tests now land in the test's own folder.
    fs::current_path(folder.path());
    // The pending code outlives a test, so one left by an earlier test would stop every operation
    // here.
    clear_error();
  }
  void TearDown() override {
    // The working folder goes back before the next test, whatever this one did.
    fs::current_path(previous);
    clear_error();
  }
  static void clear_error() {
    clear_pending_error();
    clear_event_flag();
  }
  // The pending code, cleared as Yes in the question box would.
  static ErrorCode take_error() {
    const ErrorCode code = pending_error();
    clear_error();
    return code;
  }
  // symlink_status counts a link, a socket or a special file as existing without following it.
  static bool exists(const std::string& name) { return fs::exists(fs::symlink_status(name)); }
};

TEST_F(Files, OpenForWritingCreatesOrEmptiesAtTheOpen) {
  files.open_for_writing("new.txt", 1);
  EXPECT_EQ(take_error(), 0);
  ASSERT_TRUE(exists("new.txt"));
  EXPECT_EQ(fs::file_size("new.txt"), 0u) << "created at once, before anything is written";
  files.close(1);

  write_file("full.txt", "old bytes");
  files.open_for_writing("full.txt", 1);
  EXPECT_EQ(take_error(), 0);
  EXPECT_EQ(fs::file_size("full.txt"), 0u) << "emptied at the open";
  files.close(1);
}

TEST_F(Files, AnExistingEmptyFileIsNotRewritten) {
  write_file("empty.txt", "");
  // An old modification time that any write or truncation would replace.
  const timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "empty.txt", old_times, 0), 0);
  files.open_for_writing("empty.txt", 1);
  EXPECT_EQ(take_error(), 0);
  struct stat status {};
  ASSERT_EQ(stat("empty.txt", &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 1000000) << "an emptying open would have touched it";
}

TEST_F(Files, RefusedOpensGiveTheirCodeAndLeaveTheNumberFree) {
  ASSERT_EQ(mkdir("folder", 0777), 0);
  write_file("there.txt", "x");
  // A socket cannot be opened as a file: the system says there is no such device.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "socket");
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Every refused open must leave number 1 free, so the same number serves each case without a
  // close between them.
  const struct {
    const char* name;
    bool for_writing;
    ErrorCode code;
  } cases[] = {
      {"missing/a.txt", true, 76},
      {"missing/a.txt", false, 76},
      {"there.txt/a.txt", false, 76},
      {"nothing.txt", false, 53},
      {"/sys/x.txt", true, 70},
      {"folder", true, 70},
      {"folder", false, 70},
      {"", true, 76},
      {"", false, 76},
      {"socket", false, 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " for "s + (c.for_writing ? "writing" : "reading"));
    // The same names are tried for reading and for writing where both are listed, since the codes
    // can differ by direction.
    c.for_writing ? files.open_for_writing(c.name, 1) : files.open_for_reading(c.name, 1);
    EXPECT_EQ(take_error(), c.code);
    EXPECT_EQ(files.look_up(1), nullptr);
  }
  EXPECT_FALSE(exists("folder/a.txt"));
  close(listener);
}

TEST_F(Files, TheNameIsCutAtNulAndBackslashesSeparate) {
  ASSERT_EQ(mkdir("msgs", 0777), 0);
  // The s suffix keeps the NUL and "junk" in the string; the open must stop at the NUL and treat
  // the backslash as a folder separator.
  const Text name = "msgs\\a.txt\0junk"s;
  files.open_for_writing(name, 1);
  EXPECT_EQ(take_error(), 0);
  EXPECT_TRUE(exists("msgs/a.txt"));
  EXPECT_EQ(name, "msgs\\a.txt\0junk"s) << "the typed answer keeps its bytes";
  files.close(1);
  // Opening by the forward-slash name shows the backslash name made the same file.
  files.open_for_reading("msgs/a.txt", 2);
  EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, TheScreenNeedsFourLettersAndAColon) {
  // Letters in either case, then a colon; anything after the colon does not matter.
  for (const char* name : {"SCRN:", "scrn:", "Scrn:abc"}) {
    SCOPED_TRACE(name);
    files.open_for_writing(name, 1);
    EXPECT_EQ(take_error(), 0);
    const OpenFile* screen = files.look_up(1);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->is_screen());
    EXPECT_FALSE(screen->has_read_access() || screen->has_write_access());
    EXPECT_EQ(screen->mode(), FileMode::writing);
    files.close(1);
    EXPECT_EQ(files.look_up(1), nullptr);
  }
  // No screen open leaves a file on disk.
  EXPECT_TRUE(fs::is_empty(folder.path()));

  // Without the colon, or with other letters, the name is a plain disk file.
  for (const char* name : {"SCRN", "SCR:", "scrn", "SCRX:"}) {
    SCOPED_TRACE(name);
    files.open_for_writing(name, 1);
    EXPECT_EQ(take_error(), 0);
    EXPECT_TRUE(exists(name)) << "a disk name";
    files.close(1);
  }
}

TEST_F(Files, SerialFormsThatAreNotPortsAreDiskNames) {
  // A missing colon, a leading zero, a letter, a zero number or lower case without a colon all
  // make an ordinary file.
  for (const char* name : {"COM1", "COM01:", "COMX:", "COM0:", "com"}) {
    SCOPED_TRACE(name);
    files.open_for_writing(name, 1);
    EXPECT_EQ(take_error(), 0);
    EXPECT_TRUE(exists(name));
    files.close(1);
  }
}

TEST_F(Files, BadPortNamesAndMissingPortsFailWithoutAFile) {
  const struct {
    const char* name;
    ErrorCode code;
  } cases[] = {
      {"COM:", 64}, {"COM256:", 64}, {"COM1:9600,X", 64}, {"COM1:,,,,BIN,ASC", 64}, {"COM3:", 68},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files.open_for_writing(c.name, 1);
    EXPECT_EQ(take_error(), c.code);
    EXPECT_EQ(files.look_up(1), nullptr);
    files.open_for_reading(c.name, 2);
    EXPECT_EQ(take_error(), c.code);
    EXPECT_EQ(files.look_up(2), nullptr);
  }
  // Neither failure leaves a file behind for any of these names.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST_F(Files, NumbersOutsideTheTableAndNumbersInUse) {
  // Numbers below 1 are outside the table and create nothing.
  files.open_for_writing("a.txt", 0);
  EXPECT_EQ(take_error(), 52);
  files.open_for_writing("a.txt", -1);
  EXPECT_EQ(take_error(), 52);
  EXPECT_FALSE(exists("a.txt"));

  files.open_for_writing("a.txt", 1);
  OpenFile* first = files.look_up(1);
  ASSERT_NE(first, nullptr);
  // A second open on a number in use is refused, and the first entry stays in place and still
  // writes.
  files.open_for_writing("b.txt", 1);
  EXPECT_EQ(take_error(), 55);
  EXPECT_FALSE(exists("b.txt"));
  EXPECT_EQ(files.look_up(1), first);
  EXPECT_EQ(files.write_bytes(*first, "kept", 4), Transfer::complete);
  EXPECT_EQ(read_file("a.txt"), "kept");

  // Closing a number that is not open raises no code.
  files.close(0);
  files.close(7);
  EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, NumbersClosedAndOpenedAgainEachReachTheirOwnFile) {
  // Closed entries are taken again by later opens; every number must still reach its own file.
  for (FileNumber number : {1, 2, 3}) files.open_for_writing(std::to_string(number) + ".txt", number);
  files.close(1);
  files.close(3);
  // These opens may take the entries freed by 1 and 3, so each number is checked against its own
  // file's contents.
  for (FileNumber number : {4, 5, 6}) files.open_for_writing(std::to_string(number) + ".txt", number);
  EXPECT_EQ(take_error(), 0);
  for (FileNumber number : {2, 4, 5, 6}) {
    OpenFile* file = files.look_up(number);
    ASSERT_NE(file, nullptr) << number;
    const std::string bytes = "file " + std::to_string(number);
    EXPECT_EQ(files.write_bytes(*file, bytes.data(), std::ssize(bytes)), Transfer::complete);
  }
  files.close_all();
  for (FileNumber number : {2, 4, 5, 6}) {
    EXPECT_EQ(read_file(std::to_string(number) + ".txt"), "file " + std::to_string(number));
  }
  // 1.txt and 3.txt were emptied at their open and never written.
  EXPECT_EQ(read_file("1.txt") + read_file("3.txt"), "");
}

TEST_F(Files, NothingHappensWhileAnErrorIsPending) {
  files.open_for_writing("open.txt", 1);
  // With a code pending, the opens, the close and close_all below must all be skipped.
  raise_error_code(5);
  files.open_for_writing("new.txt", 2);
  files.open_for_reading("open.txt", 3);
  files.close(1);
  files.close_all();
  EXPECT_EQ(pending_error(), 5);
  EXPECT_FALSE(exists("new.txt"));
  EXPECT_NE(files.look_up(1), nullptr);
  EXPECT_EQ(files.look_up(3), nullptr);
  clear_error();
  // Once the code is cleared, close_all works again.
  files.close_all();
  EXPECT_EQ(files.look_up(1), nullptr);
}

TEST_F(Files, ReadingStartsAtTheFirstByteWhateverItIs) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""},
               {"Ctrl+Z first",
                "\x1a"
                "abc"},
               {"text", "abc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("in.txt", c.bytes);
    files.open_for_reading("in.txt", 2);
    EXPECT_EQ(take_error(), 0);
    OpenFile* file = files.look_up(2);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(files.position(*file), 0);
    EXPECT_EQ(files.file_size(*file), std::ssize(c.bytes));
    // Filled with '?' so that the zeroing of bytes past the file's end can be seen.
    char bytes[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    const console::ReadResult read = files.read_bytes(*file, 8, bytes);
    // Any read shorter than asked, even one of zero bytes, is cut_short; a leading Ctrl+Z is an
    // ordinary byte, so "\x1a" "abc" gives four.
    EXPECT_EQ(read.outcome, Transfer::cut_short);
    EXPECT_EQ(read.count, std::ssize(c.bytes));
    EXPECT_EQ(std::string(bytes, 8), c.bytes + std::string(8 - c.bytes.size(), '\0')) << "the rest is zeroed";
    EXPECT_EQ(files.position(*file), std::ssize(c.bytes));
    files.close(2);
  }
}

TEST_F(Files, ByteOperationsRefuseWhatTheEntryCannotDo) {
  write_file("in.txt", "abcdef");
  files.open_for_reading("in.txt", 2);
  OpenFile& reader = *files.look_up(2);
  char byte = 0;
  EXPECT_EQ(files.write_bytes(reader, "x", 1), Transfer::refused);
  // A negative count is refused without moving anything; after seeking to 4, the byte read is 'e'
  // and the position becomes 5.
  EXPECT_EQ(files.read_bytes(reader, -1, &byte).outcome, Transfer::refused);
  EXPECT_FALSE(files.set_position(reader, -1));
  EXPECT_TRUE(files.set_position(reader, 4));
  EXPECT_EQ(files.read_bytes(reader, 1, &byte).outcome, Transfer::complete);
  EXPECT_EQ(byte, 'e');
  EXPECT_EQ(files.position(reader), 5);

  files.open_for_writing("out.txt", 1);
  OpenFile& writer = *files.look_up(1);
  EXPECT_EQ(files.read_bytes(writer, 1, &byte).outcome, Transfer::refused);
  // A negative length is refused as well, while a real write moves the position by its length.
  EXPECT_EQ(files.write_bytes(writer, "abc", -1), Transfer::refused);
  EXPECT_EQ(files.write_bytes(writer, "abc", 3), Transfer::complete);
  EXPECT_EQ(files.position(writer), 3);
  // Refusals come back as outcomes, never as a pending code.
  EXPECT_EQ(take_error(), 0) << "byte operations raise nothing";
}

TEST_F(Files, AWriteToAFullDeviceFails) {
  // /dev/full opens like any file; only the write fails, and it fails as an outcome rather than a
  // code.
  files.open_for_writing("/dev/full", 1);
  EXPECT_EQ(take_error(), 0);
  OpenFile* full = files.look_up(1);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(files.write_bytes(*full, "abc", 3), Transfer::failed);
  EXPECT_EQ(take_error(), 0);
}

TEST_F(Files, ReadsAcrossTheReadAheadGiveTheFileAsItIs) {
  std::string bytes;
  // The pattern repeats only every 251 bytes, so a byte taken from the wrong place in the
  // read-ahead shows up in the comparison.
  for (std::size_t i = 0; i < 3 * FileTable::read_ahead + 17; ++i) bytes += static_cast<char>(i * 7 % 251);
  write_file("big.bin", bytes);
  files.open_for_reading("big.bin", 2);
  OpenFile& file = *files.look_up(2);
  std::string read;
  // Single bytes, odd sizes across the read-ahead's edges, a long request, then the end.
  for (std::int64_t size : {std::int64_t{1}, std::int64_t{999}, std::int64_t{1}, std::int64_t{65535},
                            std::int64_t{1000}, std::int64_t{200000}}) {
    std::string part(static_cast<std::size_t>(size), '\0');
    const console::ReadResult result = files.read_bytes(file, size, part.data());
    read += part.substr(0, static_cast<std::size_t>(result.count));
    // The position must follow exactly the bytes delivered, including for the last request that
    // runs past the end.
    EXPECT_EQ(files.position(file), std::ssize(read));
    if (result.outcome != Transfer::complete) {
      EXPECT_EQ(result.outcome, Transfer::cut_short);
      break;
    }
  }
  EXPECT_TRUE(read == bytes);
  // After reading to the end, a seek back into the middle must still reach the right byte.
  ASSERT_TRUE(files.set_position(file, 70000));
  char byte = 0;
  files.read_bytes(file, 1, &byte);
  EXPECT_EQ(byte, bytes[70000]);
}

TEST_F(Files, APipeMovesBackOnlyOverWhatItHasRead) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "abc", 3), 3);
  close(ends[1]);
  // The table opens its own descriptor through /dev/fd, so the test's end of the pipe can be
  // closed at once.
  files.open_for_reading("/dev/fd/" + std::to_string(ends[0]), 2);
  close(ends[0]);
  EXPECT_EQ(take_error(), 0);
  OpenFile& pipe_file = *files.look_up(2);
  // A pipe has no size, yet still starts at position 0.
  EXPECT_EQ(files.file_size(pipe_file), std::nullopt);
  EXPECT_EQ(files.position(pipe_file), 0) << "the first byte is given back";
  char bytes[4] = {};
  EXPECT_EQ(files.read_bytes(pipe_file, 2, bytes).outcome, Transfer::complete);
  EXPECT_EQ(std::string(bytes, 2), "ab");
  // After "ab" is read, moving back one byte to 1 is allowed, but moving back to 0 is refused.
  EXPECT_FALSE(files.set_position(pipe_file, 0));
  EXPECT_TRUE(files.set_position(pipe_file, 1));
  // From 1 the rest is "bc", the remaining two bytes are zeroed, and the read ends at 3 as
  // cut_short.
  const console::ReadResult rest = files.read_bytes(pipe_file, 4, bytes);
  EXPECT_EQ(rest.outcome, Transfer::cut_short);
  EXPECT_EQ(std::string(bytes, 4), "bc\0\0"s);
  EXPECT_EQ(files.position(pipe_file), 3);
}

}  // namespace
