// The I/O port space. Devices register ranges; an unmapped port reads FFh and
// ignores writes, as an ISA bus with nothing on it does. Such a write still counts as
// the program at work, not polling: a driver sending to a port with no UART behind it
// runs at full speed, as on the real bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pc/Bus.h"

namespace pc {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

class Ports {
 public:
  // The devices of a PC's board and its cards sit below 400h, the ten address lines an
  // ISA card decodes; a port above that has nobody behind it.
  static constexpr uint32_t kDecoded = 0x400;

  explicit Ports(Bus& bus) : bus_(bus) {}

  void Map(uint16_t first, uint16_t count, PortDevice* dev) {
    if (uint32_t{first} + count > kDecoded)
      throw std::out_of_range("port beyond the decoded range");
    uint8_t slot = Slot(dev);
    for (uint32_t p = first; p < uint32_t{first} + count; ++p) map_[p] = slot;
  }

  uint8_t In(uint16_t port) {
    bus_.Enter();
    PortDevice* d = devices_[SlotAt(port)];
    return d ? d->In(port) : 0xFF;
  }
  void Out(uint16_t port, uint8_t value) {
    bus_.Enter();
    if (trace_) [[unlikely]]
      Trace(port, value);
    if (PortDevice* d = devices_[SlotAt(port)]) {
      d->Out(port, value);
    } else {
      bus_.NoteActivity();
    }
  }

  // Tests watch the writes (end-of-interrupt order, mode-control values).
  void SetTrace(std::vector<std::pair<uint16_t, uint8_t>>* trace) { trace_ = trace; }

 private:
  // Out of line: only tests trace, and the write path stays small enough to inline.
  [[gnu::noinline]] void Trace(uint16_t port, uint8_t value) { trace_->emplace_back(port, value); }

  uint8_t SlotAt(uint16_t port) const { return port < kDecoded ? map_[port] : 0; }
  // The device's place in devices_, taken at its first range.
  uint8_t Slot(PortDevice* dev) {
    for (size_t i = 0; i < used_; ++i)
      if (devices_[i] == dev) return static_cast<uint8_t>(i);
    if (used_ == devices_.size()) throw std::length_error("more port devices than slots");
    devices_[used_] = dev;
    return static_cast<uint8_t>(used_++);
  }

  Bus& bus_;
  // A byte a port, the device's slot; all zero: every port on slot 0, nobody.
  std::array<uint8_t, kDecoded> map_{};
  std::array<PortDevice*, 64> devices_{};
  size_t used_ = 1;
  std::vector<std::pair<uint16_t, uint8_t>>* trace_ = nullptr;
};

}  // namespace pc
