/*
 * Checks that working_folder_of cuts before the last slash or backslash, or just after a later
 * colon, keeping it, and returns separator-free paths unchanged.
 */
#include "working_folder.h"

#include <gtest/gtest.h>

namespace {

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
    // Labels each failure with its input path, since every case shares one loop.
    SCOPED_TRACE(c.executable_path);
    EXPECT_EQ(working_folder_of(c.executable_path), c.folder);
  }
}

}  // namespace
