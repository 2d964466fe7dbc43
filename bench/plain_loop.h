/* What the plain loops share: the wait before the work, and room for bytes in fresh memory
 * advised for huge pages. */
#pragma once

#include <stddef.h>

/* Sleeps as long as the board waits before the work it is measured on: the title's pause and
 * the two one-second pauses. Memory that a process gave back before costs more to touch again
 * for a while, so both must start in the same state. */
void wait_as_the_board_does(void);

/* `size` bytes of fresh anonymous memory starting on a huge-page boundary, advised for huge
 * pages; the program ends with status 1 when there is none. Pages are touched only as used. */
char* fresh_huge_page_room(size_t size);

/* Writes all of the bytes or ends the program with status 1. */
void write_all(int fd, const char* bytes, size_t size);
