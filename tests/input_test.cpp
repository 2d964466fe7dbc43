/*
 * Checks two behaviours of console input on pipes: discard_pending_input leaves a pipe's bytes to
 * be read, and read_one_key blocks for a key even when the descriptor is non-blocking. Pipe owns
 * both ends and can close the writer early so that reads reach end of input. end_of_input, handed
 * to Input, throws EndOfInput instead of returning.
 */
#include "console/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "console/terminal.h"

namespace {

struct EndOfInput {};
[[noreturn]] void end_of_input() { throw EndOfInput{}; }

struct Pipe {
  Pipe() {
    if (pipe(ends) != 0) std::abort();
  }
  ~Pipe() {
    close(ends[0]);
    // close_writer sets the write end to -1, so it is not closed a second time here.
    if (ends[1] >= 0) close(ends[1]);
  }
  void put(const char* bytes) {
    if (write(ends[1], bytes, std::strlen(bytes)) < 0) std::abort();
  }
  void close_writer() {
    close(ends[1]);
    ends[1] = -1;
  }
  int ends[2];
};

TEST(Input, DiscardingPendingInputKeepsTheBytesOfAPipe) {
  // They are the answers still to come, and the key that ends the last wait.
  Pipe typed;
  typed.put("4\nk");
  typed.close_writer();
  console::Input in(typed.ends[0], false, end_of_input);
  EXPECT_EQ(in.next_byte(), '4');
  console::discard_pending_input(in);
  EXPECT_EQ(in.next_byte(), '\n');
  EXPECT_EQ(in.next_byte(), 'k');
}

TEST(Input, AKeyWaitOnADescriptorLeftNonBlockingWaitsForTheKey) {
  Pipe typed;
  fcntl(typed.ends[0], F_SETFL, O_NONBLOCK);
  const auto start = std::chrono::steady_clock::now();
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    typed.put("k");
  });
  EXPECT_TRUE(console::read_one_key(typed.ends[0]));
  typist.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

}  // namespace
