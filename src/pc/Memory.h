// The 1 MiB real-mode address space, with the BIOS data area and text memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/Bus.h"
#include "pc/ZeroedArray.h"

namespace pc {

// BIOS data area (segment 0040h) offsets.
namespace bda {
constexpr uint16_t kSegment = 0x0040;
constexpr uint16_t kEquipment = 0x0010;  // bits 4-5: initial video mode (30h = monochrome)
constexpr uint16_t kKbdHead = 0x001A;
constexpr uint16_t kKbdTail = 0x001C;
constexpr uint16_t kKbdBuffer = 0x001E;  // 16 words, to 003Dh
constexpr uint16_t kKbdBufferEnd = 0x003E;
constexpr uint16_t kVideoMode = 0x0049;
constexpr uint16_t kColumns = 0x004A;
constexpr uint16_t kCursorPos = 0x0050;  // page 0: column low byte, row high byte
constexpr uint16_t kCursorShape = 0x0060;
constexpr uint16_t kCrtModeControl = 0x0065;
constexpr uint16_t kTimerTicks = 0x006C;  // dword, ticks since midnight
constexpr uint16_t kTimerOverflow = 0x0070;
constexpr uint16_t kBreakFlag = 0x0071;  // bit 7 set by Ctrl-Break
}  // namespace bda

constexpr uint16_t kColourTextSegment = 0xB800;
constexpr uint16_t kMonoTextSegment = 0xB000;
constexpr int kTextBytes = 80 * 25 * 2;

class Memory {
 public:
  explicit Memory(Bus& bus) : bus_(bus), ram_(1u << 20) {}

  static uint32_t Linear(uint16_t seg, uint16_t off) {
    return ((uint32_t{seg} << 4) + off) & 0xFFFFF;
  }

  uint8_t Peek(uint16_t seg, uint16_t off) {
    bus_.Enter();
    return ram_[Linear(seg, off)];
  }
  uint16_t PeekW(uint16_t seg, uint16_t off) {
    bus_.Enter();
    return RawW(Linear(seg, off));
  }
  void Poke(uint16_t seg, uint16_t off, uint8_t v) {
    bus_.Enter();
    Store(Linear(seg, off), v);
  }
  void PokeW(uint16_t seg, uint16_t off, uint16_t v) {
    bus_.Enter();
    uint32_t a = Linear(seg, off);
    Store(a, static_cast<uint8_t>(v));
    Store((a + 1) & 0xFFFFF, static_cast<uint8_t>(v >> 8));
  }

  // A string move (REP MOVSB): one bus entry for the block, and it counts as work.
  void PeekBlock(uint16_t seg, uint16_t off, uint8_t* dst, size_t n) {
    bus_.Enter();
    bus_.NoteActivity();
    for (size_t i = 0; i < n; ++i) dst[i] = ram_[Linear(seg, static_cast<uint16_t>(off + i))];
  }
  void PokeBlock(uint16_t seg, uint16_t off, const uint8_t* src, size_t n) {
    bus_.Enter();
    bus_.NoteActivity();
    for (size_t i = 0; i < n; ++i) Store(Linear(seg, static_cast<uint16_t>(off + i)), src[i]);
  }

  // Access for the PC's own devices: no bus cycle, no service.
  uint8_t& Raw(uint32_t linear) { return ram_[linear & 0xFFFFF]; }
  uint16_t RawW(uint32_t linear) const {
    return static_cast<uint16_t>(ram_[linear & 0xFFFFF] | ram_[(linear + 1) & 0xFFFFF] << 8);
  }
  void RawSetW(uint32_t linear, uint16_t v) {
    ram_[linear & 0xFFFFF] = static_cast<uint8_t>(v);
    ram_[(linear + 1) & 0xFFFFF] = static_cast<uint8_t>(v >> 8);
  }
  uint32_t RawD(uint32_t linear) const {
    return RawW(linear) | static_cast<uint32_t>(RawW(linear + 2)) << 16;
  }
  void RawSetD(uint32_t linear, uint32_t v) {
    RawSetW(linear, static_cast<uint16_t>(v));
    RawSetW(linear + 2, static_cast<uint16_t>(v >> 16));
  }
  const uint8_t* Text(uint16_t seg) const { return &ram_[Linear(seg, 0)]; }

  bool VideoDirty() const { return video_dirty_; }
  bool TakeVideoDirty() {
    bool d = video_dirty_;
    video_dirty_ = false;
    return d;
  }
  void MarkVideoDirty() { video_dirty_ = true; }

 private:
  void Store(uint32_t a, uint8_t v) {
    ram_[a] = v;
    if ((a >= 0xB0000 && a < 0xB0000 + kTextBytes) || (a >= 0xB8000 && a < 0xB8000 + kTextBytes)) {
      video_dirty_ = true;
      bus_.NoteActivity();
    }
  }

  Bus& bus_;
  ZeroedArray<uint8_t> ram_;
  bool video_dirty_ = true;
};

}  // namespace pc
