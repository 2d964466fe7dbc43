/* The least a program must do to store a typed message: read standard input into fresh memory,
 * find its line ends, drop the commas of the three fields and write the message line
 * "user","subject","body" CR LF into the file named on the input's third line.
 * Standard input: user, menu choice, file name, subject and body, one a line. */
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "plain_loop.h"

struct field {
  char* bytes;
  size_t size;
};

/* Drops the commas of the field in place. */
static void drop_commas(struct field* field) {
  char* out = memchr(field->bytes, ',', field->size);
  if (out == NULL) return;
  const char* end = field->bytes + field->size;
  for (const char* in = out; in < end;) {
    if (*in == ',') {
      ++in;
      continue;
    }
    const char* comma = memchr(in, ',', (size_t)(end - in));
    const size_t run = (size_t)((comma != NULL ? comma : end) - in);
    memmove(out, in, run);
    out += run;
    in += run;
  }
  field->size = (size_t)(out - field->bytes);
}

int main(void) {
  wait_as_the_board_does();
  const size_t room = (size_t)1 << 32;
  char* const bytes = fresh_huge_page_room(room);
  size_t got = 0;
  for (ssize_t part; got < room && (part = read(STDIN_FILENO, bytes + got, 1 << 20)) > 0;) got += (size_t)part;

  struct field lines[5];
  char* in = bytes;
  const char* const end = bytes + got;
  for (int line = 0; line < 5; ++line) {
    char* line_feed = memchr(in, '\n', (size_t)(end - in));
    if (line_feed == NULL) return 1;
    lines[line].bytes = in;
    lines[line].size = (size_t)(line_feed - in);
    *line_feed = '\0';
    in = line_feed + 1;
  }
  struct field* const user = &lines[0];
  struct field* const subject = &lines[3];
  struct field* const body = &lines[4];
  drop_commas(user);
  drop_commas(subject);
  drop_commas(body);

  const int out = open(lines[2].bytes, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return 1;
  struct iovec pieces[] = {{"\"", 1},    {user->bytes, user->size}, {"\",\"", 3}, {subject->bytes, subject->size},
                           {"\",\"", 3}, {body->bytes, body->size}, {"\"\r\n", 3}};
  size_t left = 0;
  for (size_t i = 0; i < sizeof pieces / sizeof pieces[0]; ++i) left += pieces[i].iov_len;
  for (struct iovec* piece = pieces; left > 0;) {
    ssize_t went = writev(out, piece, (int)(pieces + sizeof pieces / sizeof pieces[0] - piece));
    if (went <= 0) return 1;
    left -= (size_t)went;
    while (went > 0 && (size_t)went >= piece->iov_len) went -= (ssize_t)(piece++)->iov_len;
    if (went > 0) {
      piece->iov_base = (char*)piece->iov_base + went;
      piece->iov_len -= (size_t)went;
    }
  }
  return close(out) == 0 ? 0 : 1;
}
