/*
 * Tests serial ports named COM<n>: at three layers. parse_serial_name turns a name and its option
 * list into a kind, a port number and SerialSettings. set_line_mode turns those settings into a
 * termios mode. FileTable opens such names as files. For the last, each test opens a
 * pseudo-terminal pair, links the board's side into a temp folder, and reads or writes the other
 * end itself. Failures show up as pending codes in the shared error state, which SetUp and
 * TearDown clear.
 */
#include "console/serial.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "board/message.h"
#include "console/files.h"
#include "console/serial_line_mode.h"
#include "error/error_state.h"
#include "support/temp_folder.h"

namespace {

using console::parse_serial_name;
using console::SerialName;
using console::SerialSettings;
using Kind = SerialName::Kind;

struct NameCase {
  const char* name;
  Kind kind;
  std::uint8_t port = 0;
  // Left as {} these are the settings a bare "COM1:" gives.
  SerialSettings settings{};
};

// Starts from the default settings and makes one change, so each case lists only the fields that
// differ from a bare port.
SerialSettings with(void (*change)(SerialSettings&)) {
  SerialSettings settings;
  change(settings);
  return settings;
}

// Without a trailing colon a name is not a port at all. Leading zeros, an empty or too large port
// number, repeated or clashing options and a space after the colon make it bad. Stop bits are held
// times ten: 2 gives 20, and 110 baud with no stop count takes 20, or 15 with five data bits.
TEST(SerialName, TheOptionListTable) {
  const NameCase cases[] = {
      {"COM1", Kind::not_a_port},
      {"COM01:", Kind::not_a_port},
      {"COMX:", Kind::not_a_port},
      {"COM0:", Kind::not_a_port},
      {"COM", Kind::not_a_port},
      {"COM12", Kind::not_a_port},
      {"CON1:", Kind::not_a_port},
      {"COM:", Kind::bad},
      {"COM256:", Kind::bad},
      {"COM99999999999999999999:", Kind::bad},
      {"COM1:9600,X", Kind::bad},
      {"COM1:,,,,BIN,ASC", Kind::bad},
      {"COM1:,,,,ASC,BIN", Kind::bad},
      {"COM1:0", Kind::bad},
      {"COM1:09600", Kind::bad},
      {"COM1:96OO", Kind::bad},
      {"COM1:9600,NN", Kind::bad},
      {"COM1:9600,N1", Kind::bad},
      {"COM1:,,9", Kind::bad},
      {"COM1:,,,3", Kind::bad},
      {"COM1:,,,,RS,RS", Kind::bad},
      {"COM1:,,,,RS1", Kind::bad},
      {"COM1:,,,,CS65536", Kind::bad},
      {"COM1:,,,,CS01", Kind::bad},
      {"COM1:,,,,DSCS", Kind::bad},
      {"COM1:,,,,ABCD", Kind::bad},
      {"COM1:,,,,XY", Kind::bad},
      {"COM1:,,,,1CS", Kind::bad},
      {"COM1: 9600", Kind::bad},
      {"COM1:9600,N,8,1,RS,", Kind::port, 1,
       with([](SerialSettings& s) { s.speed = 9600, s.parity = 'N', s.data_bits = 8, s.rts_off = true; })},
      {"COM1:", Kind::port, 1, {}},
      {"com255:", Kind::port, 255, {}},
      {"Com2:9600,n,8,2", Kind::port, 2,
       with([](SerialSettings& s) { s.speed = 9600, s.parity = 'N', s.data_bits = 8, s.stop_bits = 20; })},
      {"COM1:110", Kind::port, 1, with([](SerialSettings& s) { s.speed = 110, s.stop_bits = 20; })},
      {"COM1:110,,5", Kind::port, 1, with([](SerialSettings& s) { s.speed = 110, s.data_bits = 5, s.stop_bits = 15; })},
      {"COM1:110,,,1", Kind::port, 1, with([](SerialSettings& s) { s.speed = 110; })},
      {"COM1:,,,,CS,DS0", Kind::port, 1, with([](SerialSettings& s) { s.ds = 0; })},
      {"COM1:,M,6,,CS65535,DS5,CD7,OP0,TB,RB,LF,ASC", Kind::port, 1, with([](SerialSettings& s) {
         s.parity = 'M', s.data_bits = 6, s.cs = 65535, s.ds = 5, s.cd = 7, s.line_feed = true, s.binary = false;
       })},
      {"COM3:,s,,,bin", Kind::port, 3, with([](SerialSettings& s) { s.parity = 'S'; })},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SerialName name = parse_serial_name(c.name);
    ASSERT_EQ(name.kind, c.kind);
    // Only a port carries a number and settings worth checking; every other kind stops after the
    // kind check.
    if (c.kind != Kind::port) continue;
    EXPECT_EQ(name.port_number, c.port);
    const SerialSettings& s = name.settings;
    const SerialSettings& e = c.settings;
    EXPECT_EQ(s.speed, e.speed);
    EXPECT_EQ(s.parity, e.parity);
    EXPECT_EQ(s.data_bits, e.data_bits);
    EXPECT_EQ(s.stop_bits, e.stop_bits);
    EXPECT_EQ(s.binary, e.binary);
    EXPECT_EQ(s.line_feed, e.line_feed);
    EXPECT_EQ(s.rts_off, e.rts_off);
    EXPECT_EQ(s.cd, e.cd);
    EXPECT_EQ(s.cs, e.cs);
    EXPECT_EQ(s.ds, e.ds);
    EXPECT_EQ(s.op, e.op);
  }
}

// A pseudo-terminal takes every line as 8 bits without parity, so the mode is checked as built.
TEST(SerialLine, TheModeCarriesSpeedBitsParityAndStopBits) {
  const struct {
    const char* name;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // of PARENB, PARODD and CMSPAR
    bool two_stop_bits;
  } cases[] = {
      {"COM1:", B300, CS7, PARENB, false},
      {"COM1:9600,N,8,1", B9600, CS8, 0, false},
      {"COM1:1200,O,7,2", B1200, CS7, PARENB | PARODD, true},
      {"COM1:,S,6", B300, CS6, PARENB | CMSPAR, false},
      {"COM1:,M,5", B300, CS5, PARENB | CMSPAR | PARODD, false},
      {"COM1:110,N,5", B110, CS5, 0, true},
      {"COM1:115200,E,8", B115200, CS8, PARENB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    termios mode{};
    // Canonical input, echo, output processing and hardware flow control are set beforehand, so
    // the checks show that set_line_mode clears them.
    mode.c_lflag = ICANON | ECHO;
    mode.c_oflag = OPOST;
    mode.c_cflag = CRTSCTS;
    ASSERT_TRUE(console::set_line_mode(mode, parse_serial_name(c.name).settings));
    EXPECT_EQ(cfgetospeed(&mode), c.speed);
    EXPECT_EQ(cfgetispeed(&mode), c.speed);
    EXPECT_EQ(mode.c_cflag & CSIZE, c.size);
    EXPECT_EQ(mode.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((mode.c_cflag & CSTOPB) != 0, c.two_stop_bits);
    EXPECT_EQ((mode.c_iflag & INPCK) != 0, c.parity != 0) << "parity is checked";
    // CLOCAL and CREAD must be on and CRTSCTS off, whatever the option list says.
    EXPECT_EQ(mode.c_cflag & (CLOCAL | CREAD | CRTSCTS), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(mode.c_oflag & OPOST, 0u);
  }
  termios mode{};
  // No termios speed constant matches 1000, so set_line_mode reports failure.
  EXPECT_FALSE(console::set_line_mode(mode, parse_serial_name("COM1:1000").settings));
}

// A pseudo-terminal pair standing in for port 1: the board's side is reached as COM1: through a
// link named like the first serial device, and the test holds the other side.
class SerialPort : public ::testing::Test {
 protected:
  TempFolder folder;
  int line = -1;  // the far end of the cable
  // The board's side, which the FileTable reaches through the link.
  int port = -1;
  console::FileTable files{folder / "ttyS"};

  void SetUp() override {
    char name[256];
    ASSERT_EQ(openpty(&line, &port, name, nullptr, nullptr), 0);
    // Raw from the start, so bytes sent before the board opens the port arrive unchanged.
    termios mode{};
    tcgetattr(port, &mode);
    cfmakeraw(&mode);
    tcsetattr(port, TCSANOW, &mode);
    // Linking it as ttyS0 under the folder makes this pseudo-terminal the port that COM1: opens.
    std::filesystem::create_symlink(name, folder / "ttyS0");
    clear();
  }
  void TearDown() override {
    close(line);
    close(port);
    clear();
  }
  static void clear() {
    clear_pending_error();
    clear_event_flag();
  }
  // Reads from the far end until count bytes have come, two seconds pass with nothing new, or a
  // read fails. A short result then shows up in the comparison instead of hanging the test.
  std::string received(std::size_t count) {
    std::string bytes;
    char chunk[256];
    while (bytes.size() < count) {
      pollfd ready{line, POLLIN, 0};
      if (poll(&ready, 1, 2000) <= 0) break;
      const ssize_t got = read(line, chunk, sizeof chunk);
      if (got <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
};

TEST_F(SerialPort, TheMessageLineGoesOutOnTheLineWithItsSettings) {
  files.open_for_writing("COM1:9600,N,8,1", 1);
  ASSERT_EQ(pending_error(), 0);
  // write_message takes an Output, so it gets one over a throwaway temp file.
  std::FILE* unused = std::tmpfile();
  console::Output out(unused, false);
  board::write_message(files, out, "Ann", "Hi", "Hello, world");
  EXPECT_EQ(pending_error(), 0);
  // 27 bytes: the three quoted fields, two commas and CR LF.
  EXPECT_EQ(received(27), "\"Ann\",\"Hi\",\"Hello, world\"\r\n");
  std::fclose(unused);

  termios mode{};
  // Opening the port applied its settings to the board's side: 9600 baud, eight bits, no parity,
  // one stop bit, raw mode.
  ASSERT_EQ(tcgetattr(port, &mode), 0);
  EXPECT_EQ(cfgetospeed(&mode), B9600);
  EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(mode.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(mode.c_oflag & OPOST, 0u);
}

TEST_F(SerialPort, ASpeedTheLineCannotTakeIsDeviceUnavailable) {
  files.open_for_writing("COM1:1000", 1);
  // The speed is refused as code 68, and number 1 is not left open.
  EXPECT_EQ(pending_error(), 68);
  EXPECT_EQ(files.look_up(1), nullptr);
}

TEST_F(SerialPort, AMessageArrivesAndTheWaitForMoreEndsTheRead) {
  const std::string line_bytes = "\"Ann\",\"Hi\",\"Hello, world\"\r\n";
  // Written before the port is opened; SetUp made the side raw, so these bytes wait unchanged for
  // the board's read.
  ASSERT_EQ(write(line, line_bytes.data(), line_bytes.size()), std::ssize(line_bytes));
  files.open_for_reading("COM1:,N,8,1,DS100", 2);
  ASSERT_EQ(pending_error(), 0);
  Text from, subject, contents;
  board::read_message(files, from, subject, contents);
  EXPECT_EQ(pending_error(), 0);
  EXPECT_EQ(from + "|" + subject + "|" + contents, "Ann|Hi|Hello, world") << "the first byte is not lost";

  const auto start = std::chrono::steady_clock::now();
  Text more = "kept";
  board::read_field(files, 2, more);
  // Once the message is read nothing more comes, so the read fails no sooner than 90 ms, in line
  // with the DS100 wait, and the field is emptied.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_EQ(pending_error(), 62) << "nothing came within the wait: the end of the data";
  EXPECT_EQ(more, "");
}

TEST_F(SerialPort, ALineThatTakesNothingCutsTheWriteShort) {
  files.open_for_writing("COM1:9600,N,8,1,CS100", 1);
  ASSERT_EQ(pending_error(), 0);
  console::OpenFile& file = *files.look_up(1);
  // Nobody reads the far end, so once the line's buffers fill, the CS100 wait runs out partway
  // through the write.
  const std::string flood(1 << 20, 'x');  // far more than the line's buffers hold
  EXPECT_EQ(files.write_bytes(file, flood.data(), std::ssize(flood)), console::Transfer::cut_short);
  // The position shows how many bytes went out: some, but not all.
  EXPECT_GT(files.position(file), 0);
  EXPECT_LT(files.position(file), std::ssize(flood));
}

TEST_F(SerialPort, ARequestInPartsLargerThanTheLineHoldsGoesOutWholeAndInOrder) {
  // The line takes a little at a time, so the request goes on from within a part again and again.
  files.open_for_writing("COM1:9600,N,8,1,CS5000", 1);
  ASSERT_EQ(pending_error(), 0);
  std::string parts[3];
  // Bytes cycle through 0 to 250, so a byte dropped, repeated or out of order anywhere breaks the
  // comparison.
  for (std::size_t i = 0; i < 150001; ++i) parts[i < 100000 ? 0 : 1] += static_cast<char>(i % 251);
  parts[2] = "\"\r\n";
  const std::string all = parts[0] + parts[1] + parts[2];
  std::string came;
  // The far end must read while the write runs, or the line's buffers fill and the write cannot
  // complete.
  std::thread far_end([&] { came = received(all.size()); });
  console::OpenFile& file = *files.look_up(1);
  EXPECT_EQ(files.write_bytes(file, {parts[0], parts[1], parts[2]}), console::Transfer::complete);
  far_end.join();
  EXPECT_EQ(files.position(file), std::ssize(all));
  // EXPECT_TRUE on == keeps a failure from printing all 150004 bytes; the message gives the counts
  // instead.
  EXPECT_TRUE(came == all) << came.size() << " bytes came of " << all.size();
}

TEST_F(SerialPort, APortThatSendsNothingFailsTheFirstByte) {
  files.open_for_reading("COM1:,,,,DS50", 2);
  // With DS50 and nothing sent, opening for reading fails with 75 when it waits for the first
  // byte.
  EXPECT_EQ(pending_error(), 75);
  EXPECT_NE(files.look_up(2), nullptr) << "the number stays open until it is closed";
  clear();
  // Closing clears the number even though the open failed.
  files.close(2);
  EXPECT_EQ(files.look_up(2), nullptr);
}

}  // namespace
