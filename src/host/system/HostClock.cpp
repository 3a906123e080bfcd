#include "host/system/HostClock.h"

#include <malloc.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

// The pages of the stack below the caller's frame, less a margin, and the heap's free
// pages go back to the system: start-up went deeper than a door's wait ever goes (the
// terminal database's reader alone has a frame of 32 kB) and freed what it read.
[[gnu::noinline]] void GiveBackStartupMemory() {
  malloc_trim(0);
  char here;
  uintptr_t top = reinterpret_cast<uintptr_t>(&here);
  uintptr_t page = 4096;
  uintptr_t below = (top & ~(page - 1)) - 4 * page;
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long lo, hi;
    if (std::strstr(line, "[stack]") && std::sscanf(line, "%lx-%lx", &lo, &hi) == 2 && lo < below &&
        below <= hi)
      madvise(reinterpret_cast<void*>(lo), below - lo, MADV_DONTNEED);
  }
  std::fclose(maps);
}

}  // namespace

int64_t HostClock::NowUs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t utc = int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
  // The zone offset changes twice a year at most; look it up once a minute.
  if (utc >= offset_valid_until_) {
    time_t t = ts.tv_sec;
    struct tm tm;
    localtime_r(&t, &tm);
    offset_us_ = int64_t{tm.tm_gmtoff} * 1000000;
    offset_valid_until_ = utc + 60 * 1000000LL;
  }
  return utc + offset_us_;
}

int HostClock::WaitUntil(int64_t deadline_us, const std::vector<int>& fds,
                         const std::vector<bool>& want_write) {
  pollfd pfds[kMaxFds];
  nfds_t n = 0;
  for (size_t i = 0; i < fds.size() && n < kMaxFds; ++i) {
    pfds[n].fd = fds[i];
    pfds[n].events =
        static_cast<short>(POLLIN | (i < want_write.size() && want_write[i] ? POLLOUT : 0));
    pfds[n].revents = 0;
    ++n;
  }
  int64_t wait = deadline_us - NowUs();
  if (wait < 0) wait = 0;
  if (!settled_ && wait >= 500000) {
    settled_ = true;
    GiveBackStartupMemory();
  }
  timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000 * 1000)};
  // EINTR (a signal) simply ends the wait early; the machine looks at everything again.
  int r = ppoll(pfds, n, &ts, nullptr);
  polled_ = r > 0 ? n : 0;
  for (size_t i = 0; i < polled_; ++i) revents_[i] = pfds[i].revents;
  return r < 0 ? kUnknown : r;
}

bool HostClock::WasReady(size_t index) const {
  return index >= polled_ || revents_[index] != 0;
}

}  // namespace host
