/* The plain reference for the process-level benchmarks: a blocking read/write echo
 * on an inherited socket. With --greet it first writes one byte, so the time from
 * exec to that byte is the floor of a program's start-up. With --tick it only waits
 * on the descriptors given, as the door waits on its line and its keyboard, and
 * wakes at every BIOS tick: the floor of a wait that must see each tick.
 * Usage: kovari_echo [--greet] FD | kovari_echo --tick FD... */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  int greet = argc > 2 && strcmp(argv[1], "--greet") == 0;
  int tick = argc > 2 && strcmp(argv[1], "--tick") == 0;
  if (argc < 2) return 2;
  int fd = atoi(argv[argc - 1]);
  if (greet) return write(fd, "!", 1) == 1 ? 0 : 1;
  if (tick) {
    struct pollfd p[8];
    nfds_t n = 0;
    for (int i = 2; i < argc && n < 8; ++i, ++n) {
      p[n].fd = atoi(argv[i]);
      p[n].events = POLLIN;
      p[n].revents = 0;
    }
    for (;;) {
      struct timespec ts = {0, 54925494}; /* 65536 / 1193182 s */
      if (ppoll(p, n, &ts, NULL) > 0) return 0;
    }
  }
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
