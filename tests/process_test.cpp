/*
 * Tests console::prepare_process in a forked child: a closed standard output must come back
 * writable on /dev/null. It also tests working_folder_of, which cuts at the last '/', '\' or ':'
 * and keeps a colon.
 */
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
    console::prepare_process();
    struct stat null_device {};
    struct stat out {};
    stat("/dev/null", &null_device);
    const bool on_null = fstat(STDOUT_FILENO, &out) == 0 && out.st_rdev == null_device.st_rdev &&
                         (fcntl(STDOUT_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY;
    // A number above 2 here shows that descriptor 1 was taken; _exit skips the parent's exit
    // handlers, which the forked child inherited.
    const int next = open("/dev/zero", O_RDONLY);
    _exit(on_null && next > STDERR_FILENO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct FolderCase {
  const char* executable_path;
  const char* folder;
};

TEST(WorkingFolder, CutsAtTheLastSeparatorAndKeepsAColon) {
  const FolderCase cases[] = {
      {"D:\\Board\\board.exe", "D:\\Board"},
      {"/opt/board/board", "/opt/board"},
      {"D:\\board.exe", "D:"},
      {"/board", ""},
      {"board", "board"},
      {"/opt/a:b/board", "/opt/a:b"},
      {"/opt/dir/a:board", "/opt/dir/a:"},
      {"/opt/mixed\\dir/x\\board", "/opt/mixed\\dir/x"},
      {"", ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.executable_path);
    EXPECT_EQ(console::working_folder_of(c.executable_path), c.folder);
  }
}

}  // namespace
