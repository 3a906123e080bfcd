// The real clock: local wall time, and the one blocking wait of the machine.
#pragma once

#include <cstddef>

#include "pc/HostInterfaces.h"

namespace host {

class HostClock : public pc::Clock {
 public:
  int64_t NowUs() override;
  int WaitUntil(int64_t deadline_us, const std::vector<int>& fds,
                const std::vector<bool>& want_write) override;
  bool WasReady(size_t index) const override;

 private:
  static constexpr size_t kMaxFds = 16;
  int64_t offset_us_ = 0;  // local time minus UTC
  int64_t offset_valid_until_ = 0;
  short revents_[kMaxFds] = {};
  size_t polled_ = 0;     // descriptors the last wait looked at; 0 after an interrupted one
  bool settled_ = false;  // the start-up's scratch memory has been given back
};

}  // namespace host
