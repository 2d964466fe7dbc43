/* The least a program must do to show a stored message: read the file into fresh memory and
 * write it to standard output with every LF as CR LF.
 * Usage: plain_read_loop FILE */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plain_loop.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  wait_as_the_board_does();
  const int fd = open(argv[1], O_RDONLY);
  struct stat status;
  if (fd < 0 || fstat(fd, &status) != 0) return 1;
  const size_t size = (size_t)status.st_size;
  char* const bytes = fresh_huge_page_room(size);
  size_t got = 0;
  for (ssize_t part; got < size && (part = read(fd, bytes + got, size - got)) > 0;) got += (size_t)part;

  static char staged[64 << 10];
  size_t staged_size = 0;
  for (const char* in = bytes, *end = bytes + got; in < end;) {
    const char* line_feed = memchr(in, '\n', (size_t)(end - in));
    const size_t run = (size_t)((line_feed != NULL ? line_feed : end) - in);
    for (size_t taken = 0; taken < run;) {
      if (staged_size == sizeof staged - 1) {
        write_all(STDOUT_FILENO, staged, staged_size);
        staged_size = 0;
      }
      size_t part = run - taken;
      if (part > sizeof staged - 1 - staged_size) part = sizeof staged - 1 - staged_size;
      memcpy(staged + staged_size, in + taken, part);
      staged_size += part;
      taken += part;
    }
    in += run;
    if (line_feed != NULL) {
      if (staged_size > sizeof staged - 2) {
        write_all(STDOUT_FILENO, staged, staged_size);
        staged_size = 0;
      }
      staged[staged_size++] = '\r';
      staged[staged_size++] = '\n';
      ++in;
    }
  }
  write_all(STDOUT_FILENO, staged, staged_size);
  return 0;
}
