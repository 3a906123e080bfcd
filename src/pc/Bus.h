// Every call that the door makes into the PC passes here. The fast path is a
// counter; every so many calls the machine catches up with the host (clock,
// lines, keys, interrupts) and notices when the door is only polling.
#pragma once

#include <cstdint>

namespace pc {

class Bus {
 public:
  static constexpr uint32_t kCallsPerService = 64;

  virtual ~Bus() = default;

  void Enter() {
    if (--countdown_ == 0 || urgent_) Service();
  }
  // Something observable happened (a byte moved, the screen changed, a key was
  // taken): the door is busy, not idle.
  void NoteActivity() { activity_ = true; }
  // Ask for the slow path at the next call (an interrupt may be due).
  void MarkUrgent() { urgent_ = true; }
  // A device holds its interrupt line up: enabling interrupts must deliver it now.
  virtual bool HardwareRequestPending() const { return false; }

 protected:
  virtual void Service() = 0;

  uint32_t countdown_ = kCallsPerService;
  bool urgent_ = false;
  bool activity_ = false;
};

}  // namespace pc
