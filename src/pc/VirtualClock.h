// A clock for tests: waiting advances it, so minutes of idling take no time.
#pragma once

#include <set>
#include <stdexcept>

#include "pc/HostInterfaces.h"

namespace pc {

class VirtualClock : public Clock {
 public:
  explicit VirtualClock(int64_t start_us) : now_(start_us), limit_(start_us + kDefaultLimitUs) {}

  int64_t NowUs() override { return now_; }
  int WaitUntil(int64_t deadline_us, const std::vector<int>&, const std::vector<bool>&) override {
    int64_t t = deadline_us;
    auto it = wakes_.upper_bound(now_);
    bool event = it != wakes_.end() && *it <= t;
    if (event) t = *it;
    if (t > now_) now_ = t;
    ++waits;
    if (now_ > limit_)
      throw std::runtime_error("virtual clock ran past its limit: the program hangs");
    // Scripted input comes by time, not by descriptor: a wait that reached one of its
    // times may have brought something, one that ran to its deadline brought nothing.
    bool fresh = input_now_;
    input_now_ = false;
    return event || fresh ? kUnknown : kTimedOut;
  }

  void Advance(int64_t us) { now_ += us; }
  // A scripted event (a key, a byte, a hang-up) becomes due at `us`: waits stop there.
  void AddWake(int64_t us) { wakes_.insert(us); }
  // Scripted input due at once: the next wait reports that something may have come.
  void NoteInputNow() { input_now_ = true; }

  static constexpr int64_t kDefaultLimitUs = 3 * kUsPerDay;
  static int64_t At(int hour, int minute, int second) {
    // A day in 2026, so dates look real; only the time of day matters to the door.
    return (20445LL * kSecondsPerDay + hour * 3600 + minute * 60 + second) * 1000000;
  }
  uint64_t waits = 0;

 private:
  int64_t now_;
  int64_t limit_;
  std::set<int64_t> wakes_;
  bool input_now_ = false;
};

}  // namespace pc
