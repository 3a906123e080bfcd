// The I/O port space. Devices register ranges; an unmapped port reads FFh and
// ignores writes, as an ISA bus with nothing on it does. Such a write still counts as
// the program at work, not polling: a driver sending to a port with no UART behind it
// runs at full speed, as on the real bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pc/Bus.h"
#include "pc/Uart16550.h"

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
    CloseWindow();
    uint8_t slot = TakeSlot(Slot{dev, nullptr});
    for (uint32_t p = first; p < uint32_t{first} + count; ++p) map_[p] = slot;
  }
  // A UART's eight registers at its base: the bus reaches them without a call.
  void MapUart(Uart16550* uart) {
    if (uint32_t{uart->base()} + 8 > kDecoded)
      throw std::out_of_range("port beyond the decoded range");
    CloseWindow();
    uint8_t slot = TakeSlot(Slot{nullptr, uart});
    for (int r = 0; r < 8; ++r) map_[uart->base() + r] = slot;
  }

  uint8_t In(uint16_t port) {
    bus_.Enter();
    return Read(port);
  }
  void Out(uint16_t port, uint8_t value) {
    bus_.Enter();
    Write(port, value);
  }

  // The same accesses with the port as a driver names it, its device's base and an
  // offset. Where the offset is a constant, a UART's register is known where the code
  // is written and does its work inline: a driver touches several of them for every
  // byte it sends.
  [[gnu::always_inline]] uint8_t In(uint16_t base, int offset) {
    bus_.Enter();
    if (base != window_base_) [[unlikely]]
      return ReadByBase(base, offset);
    return window_->In(offset);
  }
  [[gnu::always_inline]] void Out(uint16_t base, int offset, uint8_t value) {
    bus_.Enter();
    if (base != window_base_) [[unlikely]]
      return WriteByBase(base, offset, value);
    window_->Out(offset, value);
  }

  // Tests watch the writes (end-of-interrupt order, mode-control values).
  // While they do, accesses by base take the decoding path, where the writes are seen.
  void SetTrace(std::vector<std::pair<uint16_t, uint8_t>>* trace) {
    trace_ = trace;
    CloseWindow();
  }

 private:
  struct Slot {
    PortDevice* device;
    Uart16550* uart;
    bool operator==(const Slot&) const = default;
  };

  uint8_t Read(uint16_t port) {
    const Slot& s = slots_[SlotAt(port)];
    if (s.uart) return s.uart->In(port - s.uart->base());
    return s.device ? s.device->In(port) : 0xFF;
  }
  void Write(uint16_t port, uint8_t value) {
    if (trace_) [[unlikely]]
      Trace(port, value);
    const Slot& s = slots_[SlotAt(port)];
    if (s.uart) {
      s.uart->Out(port - s.uart->base(), value);
    } else if (s.device) {
      s.device->Out(port, value);
    } else {
      bus_.NoteActivity();
    }
  }

  // An access by a base other than the window's: the UART whose registers start there,
  // if one does, becomes the one the accesses by base reach without decoding the port.
  [[gnu::noinline]] uint8_t ReadByBase(uint16_t base, int offset) {
    if (!OpenWindow(base)) return Read(static_cast<uint16_t>(base + offset));
    return window_->In(offset);
  }
  [[gnu::noinline]] void WriteByBase(uint16_t base, int offset, uint8_t value) {
    if (!OpenWindow(base)) return Write(static_cast<uint16_t>(base + offset), value);
    window_->Out(offset, value);
  }
  bool OpenWindow(uint16_t base) {
    const Slot& s = slots_[SlotAt(base)];
    if (!s.uart || s.uart->base() != base || trace_) return false;
    window_ = s.uart;
    window_base_ = base;
    return true;
  }

  void CloseWindow() {
    window_ = nullptr;
    window_base_ = kNoWindow;
  }

  // Out of line: only tests trace, and the write path stays small enough to inline.
  [[gnu::noinline]] void Trace(uint16_t port, uint8_t value) { trace_->emplace_back(port, value); }

  uint8_t SlotAt(uint16_t port) const { return port < kDecoded ? map_[port] : 0; }
  // The slot's place in slots_, taken at its first range.
  uint8_t TakeSlot(const Slot& slot) {
    for (size_t i = 0; i < used_; ++i)
      if (slots_[i] == slot) return static_cast<uint8_t>(i);
    if (used_ == slots_.size()) throw std::length_error("more port devices than slots");
    slots_[used_] = slot;
    return static_cast<uint8_t>(used_++);
  }

  Bus& bus_;
  // A byte a port, the device's slot; all zero: every port on slot 0, nobody.
  std::array<uint8_t, kDecoded> map_{};
  std::array<Slot, 32> slots_{};
  size_t used_ = 1;
  static constexpr uint32_t kNoWindow = 0x10000;  // no port's number
  Uart16550* window_ = nullptr;
  uint32_t window_base_ = kNoWindow;
  std::vector<std::pair<uint16_t, uint8_t>>* trace_ = nullptr;
};

}  // namespace pc
