#include "console/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child, so the test process keeps its own streams.
TEST(StandardStreams, AClosedStreamIsTakenByNullSoNoFileGetsItsNumber) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(STDOUT_FILENO);
    console::fill_closed_standard_streams();
    struct stat null_device {};
    struct stat out {};
    stat("/dev/null", &null_device);
    const bool on_null = fstat(STDOUT_FILENO, &out) == 0 && out.st_rdev == null_device.st_rdev &&
                         (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY;
    const int next = open("/dev/zero", O_RDONLY);
    _exit(on_null && next > STDERR_FILENO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
