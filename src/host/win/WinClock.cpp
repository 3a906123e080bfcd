#include "host/win/WinClock.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace host::win {
namespace {

constexpr int64_t kFileTimeTo1970 = 116444736000000000LL;  // 100 ns units, 1601 to 1970

// Numbers from 0 on, as descriptors are, so that "-1 for none" keeps its meaning.
struct Registry {
  std::mutex lock;
  std::vector<HANDLE> handles;
};

Registry& Handles() {
  static Registry r;
  return r;
}

HANDLE HandleOf(int number) {
  Registry& r = Handles();
  std::lock_guard<std::mutex> hold(r.lock);
  if (number < 0 || static_cast<size_t>(number) >= r.handles.size()) return nullptr;
  return r.handles[static_cast<size_t>(number)];
}

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

}  // namespace

int AddWaitHandle(void* handle) {
  Registry& r = Handles();
  std::lock_guard<std::mutex> hold(r.lock);
  for (size_t i = 0; i < r.handles.size(); ++i) {
    if (r.handles[i] == nullptr) {
      r.handles[i] = handle;
      return static_cast<int>(i);
    }
  }
  r.handles.push_back(handle);
  return static_cast<int>(r.handles.size() - 1);
}

void RemoveWaitHandle(int number) {
  Registry& r = Handles();
  std::lock_guard<std::mutex> hold(r.lock);
  if (number >= 0 && static_cast<size_t>(number) < r.handles.size())
    r.handles[static_cast<size_t>(number)] = nullptr;
}

int64_t FileTimeToUnixUs(uint64_t filetime) {
  return (static_cast<int64_t>(filetime) - kFileTimeTo1970) / 10;
}

WinClock::WinClock() {
  // A timer of the default resolution ends a wait up to 15.6 ms late, a quarter of the
  // BIOS tick the door counts; the high-resolution one (Windows 10 1803 on) is exact.
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                  TIMER_ALL_ACCESS);
  if (!timer_) timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WinClock::~WinClock() {
  if (timer_) CloseHandle(timer_);
  if (wake_) CloseHandle(wake_);
}

void WinClock::Wake() {
  if (wake_) SetEvent(wake_);
}

int64_t WinClock::NowUs() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  int64_t utc = FileTimeToUnixUs(uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime);
  // The zone's offset changes twice a year at most; look it up once a minute.
  if (utc >= offset_valid_until_) {
    TIME_ZONE_INFORMATION tz;
    DWORD id = GetTimeZoneInformation(&tz);
    long bias = tz.Bias;  // minutes west of UTC
    if (id == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
    if (id == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
    offset_us_ = -int64_t{bias} * 60 * 1000000;
    offset_valid_until_ = utc + 60 * 1000000LL;
  }
  return utc + offset_us_;
}

int WinClock::WaitUntil(int64_t deadline_us, const std::vector<int>& fds,
                        const std::vector<bool>& want_write) {
  (void)want_write;  // a socket's event carries FD_WRITE whenever it is wanted
  HANDLE handles[kMaxHandles + 2];
  size_t index[kMaxHandles];  // each handle's place among fds
  DWORD n = 0;
  for (size_t i = 0; i < fds.size() && n < kMaxHandles; ++i) {
    if (HANDLE h = HandleOf(fds[i])) {
      index[n] = i;
      handles[n++] = h;
    }
  }
  DWORD waited = n;
  if (wake_) handles[waited++] = wake_;
  int64_t wait = deadline_us - NowUs();
  if (wait < 0) wait = 0;
  DWORD timeout = 0;
  if (wait > 0) {
    if (timer_) {
      LARGE_INTEGER due;
      due.QuadPart = -wait * 10;  // relative, in 100 ns
      if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        handles[waited++] = timer_;
        timeout = INFINITE;
      }
    }
    // Without a timer, milliseconds rounded up: never early.
    if (timeout == 0)
      timeout = static_cast<DWORD>(std::min<int64_t>((wait + 999) / 1000, 0x7FFFFFFF));
  }
  DWORD r = WaitForMultipleObjects(waited, handles, FALSE, timeout);
  bool timer_fired = timeout == INFINITE && r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + waited &&
                     handles[r - WAIT_OBJECT_0] == timer_;
  // A timer that fired is spent; one still running is stopped. Under Wine each timer
  // call is a round trip to its server, so at a menu this keeps one call a second off.
  if (timeout == INFINITE && !timer_fired) CancelWaitableTimer(timer_);
  std::fill(std::begin(ready_), std::end(ready_), false);
  polled_ = 0;
  if (r == WAIT_FAILED) return kUnknown;
  if (r == WAIT_TIMEOUT || timer_fired) return kTimedOut;
  if (r >= WAIT_OBJECT_0 + n) return kUnknown;  // woken from outside: look at everything
  // One handle is named; the others that are ready too are asked without waiting.
  int count = 0;
  for (DWORD i = 0; i < n; ++i) {
    bool ready = i == r - WAIT_OBJECT_0 || WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0;
    if (!ready) continue;
    if (index[i] < kMaxHandles) ready_[index[i]] = true;
    ++count;
  }
  polled_ = fds.size() < kMaxHandles ? fds.size() : kMaxHandles;
  return count;
}

bool WinClock::WasReady(size_t index) const {
  return index >= polled_ || ready_[index];
}

}  // namespace host::win
