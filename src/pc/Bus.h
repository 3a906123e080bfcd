// Every call that the door makes into the PC passes here. The fast path is a
// counter; every so many calls the machine catches up with the host (clock,
// lines, keys, interrupts) and notices when the door is only polling.
#pragma once

#include <cstdint>

namespace pc {

class Bus {
 public:
  static constexpr uint32_t kCallsPerService = 256;

  virtual ~Bus() = default;

  void Enter() {
    if (--countdown_ == 0) Service();
  }
  // Something observable happened (a byte moved, the screen changed, a key was
  // taken): the door is busy, not idle.
  void NoteActivity() { activity_ = true; }
  // Ask for the slow path at the next call (an interrupt may be due).
  void MarkUrgent() {
    urgent_ = true;
    countdown_ = 1;
  }
  // A device may have raised its interrupt line. The machine clears this once it
  // finds every line down again.
  void RaiseRequest() { request_ = true; }
  // A device may hold its interrupt line up: enabling interrupts must deliver it now.
  bool HardwareRequestPending() const { return request_; }

 protected:
  virtual void Service() = 0;

  uint32_t countdown_ = kCallsPerService;
  bool urgent_ = false;
  bool activity_ = false;
  bool request_ = false;
};

}  // namespace pc
