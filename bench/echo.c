/* The plain references for the process-level benchmarks, on an inherited socket.
 *   kovari_echo FD              a blocking read/write echo
 *   kovari_echo --menu N FD     answers each byte read as the door answers a menu key:
 *                               one byte, then N more in a second write
 *   kovari_echo --greet FD      writes one byte and ends: the floor of a start-up
 *   kovari_echo --tick FD...    waits on the descriptors, as the door waits on its line
 *                               and its keyboard, waking at every BIOS tick
 *   kovari_echo --burn PERCENT  a competing load: busy PERCENT of each 8 ms, asleep
 *                               the rest, until killed */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* Where the busy loop writes, so that it is not optimised away. */
static volatile unsigned sink;

static _Noreturn void burn(int percent) {
  const long long period = 8000000; /* ns */
  long long busy = period * percent / 100;
  for (;;) {
    long long start = now_ns();
    while (now_ns() - start < busy) sink += 1;
    struct timespec ts = {0, (long)(period - busy)};
    nanosleep(&ts, NULL);
  }
}

static int tick(int argc, char** argv) {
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

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (strcmp(argv[1], "--tick") == 0) return tick(argc, argv);
  if (strcmp(argv[1], "--burn") == 0) burn(argc > 2 ? atoi(argv[2]) : 25);
  int fd = atoi(argv[argc - 1]);
  if (strcmp(argv[1], "--greet") == 0) return write(fd, "!", 1) == 1 ? 0 : 1;
  size_t menu = 0;
  char* answer = NULL;
  if (strcmp(argv[1], "--menu") == 0 && argc > 3) {
    menu = (size_t)atol(argv[2]);
    answer = malloc(menu);
    if (answer == NULL) return 1;
    memset(answer, 'x', menu);
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (answer != NULL) {
      for (ssize_t i = 0; i < n; ++i)
        if (write_all(fd, buf + i, 1) != 0 || write_all(fd, answer, menu) != 0) return 1;
    } else if (write_all(fd, buf, (size_t)n) != 0) {
      return 1;
    }
  }
}
