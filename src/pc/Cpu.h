// The processor as the door sees it: registers for software interrupts, the
// interrupt flag, and the vector table at 0000:0000 whose entries point at
// handlers registered with the CPU.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/Memory.h"

namespace pc {

struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;
  uint32_t packed() const { return uint32_t{seg} << 16 | off; }
  bool operator==(const FarPtr&) const = default;
  bool IsNull() const { return seg == 0 && off == 0; }
};

struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  bool cf = false, zf = false;

  uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
  uint8_t al() const { return static_cast<uint8_t>(ax); }
  uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
  uint8_t bl() const { return static_cast<uint8_t>(bx); }
  uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
  uint8_t cl() const { return static_cast<uint8_t>(cx); }
  uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
  uint8_t dl() const { return static_cast<uint8_t>(dx); }
  void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | v << 8); }
  void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | v << 8); }
  void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | v << 8); }
  void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | v << 8); }
  void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};

class Cpu {
 public:
  using Handler = std::function<void()>;
  using SoftwareInterrupt = std::function<bool(Regs&)>;  // false: not handled here

  Cpu(Bus& bus, Memory& mem) : bus_(bus), mem_(mem) {
    handlers_.reserve(64);
    soft_.reserve(8);
  }

  // Program code lives at addresses handed out here; a vector holds such an address.
  FarPtr RegisterHandler(const std::string& name, Handler h);
  // The address of a registered handler by name (stable while the program runs).
  FarPtr AddressOf(const std::string& name) const;

  FarPtr GetVector(uint8_t n) const;
  void SetVector(uint8_t n, FarPtr p);

  // CLI makes no bus cycle: an interrupt due now is taken at the STI that ends the
  // guarded code, as one that came a moment later would be.
  void Cli() { if_ = false; }
  void Sti() {
    if_ = true;
    // Interrupts held inside Cli..Sti are due now; without one, the usual pace.
    if (bus_.HardwareRequestPending()) bus_.MarkUrgent();
    bus_.Enter();
  }
  bool InterruptsEnabled() const { return if_; }

  // INT n from program code.
  void Int(uint8_t n, Regs& r);
  void AnswerInterrupt(uint8_t n, SoftwareInterrupt f);

  // A hardware interrupt taken by the processor: runs the handler the vector names.
  void DeliverHardware(uint8_t vector);
  bool InHandler() const { return depth_ > 0; }

  // HLT with the two bytes that follow it in the code (0 when none matter):
  // the machine waits for the next interrupt, and a multitasker may take the
  // signature as an idle call.
  std::function<void(const Regs&, uint16_t)> on_halt;
  int halt_count = 0;

 private:
  Bus& bus_;
  Memory& mem_;
  bool if_ = true;
  int depth_ = 0;
  uint16_t next_off_ = 0x0100;
  // A few dozen of each, in the order they came: looked through in place, one block
  // each rather than a node apiece spread over the heap. Room for every handler is
  // reserved at the start, so one that runs never moves.
  struct Registered {
    FarPtr at;
    std::string name;
    Handler handler;
  };
  std::vector<Registered> handlers_;
  std::vector<std::pair<uint8_t, SoftwareInterrupt>> soft_;

 public:
  void Hlt(const Regs& r, uint16_t trailing_bytes = 0) {
    bus_.Enter();
    ++halt_count;
    if (on_halt) on_halt(r, trailing_bytes);
  }
};

}  // namespace pc
