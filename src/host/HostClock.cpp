#include "host/HostClock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace host {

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
