// The real clock on Windows, and the one blocking wait of the machine: a single
// WaitForMultipleObjects on the handles behind the numbers the machine waits on and a
// waitable timer for its deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/HostInterfaces.h"

namespace host::win {

// The machine names what it waits on by number, as POSIX descriptors are; here each
// number stands for a waitable handle (a socket's event, the console's input, a
// process). A handle is registered for as long as its owner lives.
int AddWaitHandle(void* handle);
void RemoveWaitHandle(int number);

class WinClock : public pc::Clock {
 public:
  WinClock();
  ~WinClock() override;
  WinClock(const WinClock&) = delete;
  WinClock& operator=(const WinClock&) = delete;

  int64_t NowUs() override;
  int WaitUntil(int64_t deadline_us, const std::vector<int>& fds,
                const std::vector<bool>& want_write) override;
  bool WasReady(size_t index) const override;

  // From another thread (the console's control handler): the current or next wait
  // ends at once.
  void Wake();

 private:
  static constexpr size_t kMaxHandles = 16;
  void* timer_ = nullptr;
  void* wake_ = nullptr;
  int64_t offset_us_ = 0;  // local time minus UTC
  int64_t offset_valid_until_ = 0;
  bool ready_[kMaxHandles] = {};
  size_t polled_ = 0;  // numbers the last wait looked at; 0 after one that ended early
};

// UTC microseconds since 1970 from a FILETIME's 100 ns count since 1601.
int64_t FileTimeToUnixUs(uint64_t filetime);

}  // namespace host::win
