/* The plain reference for the process-level benchmarks: a blocking read/write echo
 * on an inherited socket. With --greet it first writes one byte, so the time from
 * exec to that byte is the floor of a program's start-up.
 * Usage: kovari_echo [--greet] FD */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int greet = argc > 2 && strcmp(argv[1], "--greet") == 0;
  if (argc < 2) return 2;
  int fd = atoi(argv[argc - 1]);
  if (greet) return write(fd, "!", 1) == 1 ? 0 : 1;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(fd, buf + off, (size_t)(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 1;
      off += w;
    }
  }
}
