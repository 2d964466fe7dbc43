/*
 * Helpers shared by the plain loops: a fixed 2.1-second sleep, anonymous memory aligned to 2 MiB
 * and advised for huge pages, and a write loop that ends the program on failure.
 */
#include "plain_loop.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

void wait_as_the_board_does(void) {
  const struct timespec wait = {2, 100 * 1000 * 1000};
  nanosleep(&wait, NULL);
}

char* fresh_huge_page_room(size_t size) {
  const size_t huge_page = 2 << 20;
  void* mapped =
      mmap(NULL, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) exit(1);
  /* Rounds up to the next 2 MiB boundary; mapping one extra huge page keeps all size bytes inside
     the mapping. */
  char* room = (char*)(((uintptr_t)mapped + huge_page - 1) & ~(uintptr_t)(huge_page - 1));
  madvise(room, size, MADV_HUGEPAGE);
  return room;
}

void write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t went = write(fd, bytes, size);
    /* A write that returns zero or less ends the program, so the loop never spins on a stuck
       descriptor. */
    if (went <= 0) exit(1);
    bytes += went;
    size -= (size_t)went;
  }
}
