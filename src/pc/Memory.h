// The 1 MiB real-mode address space, with the BIOS data area and text memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
// The text screen of modes 3 and 7: 80 columns, 25 rows, a (character, attribute)
// pair of bytes a cell.
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;
constexpr int kTextRowBytes = kTextColumns * 2;
constexpr int kTextBytes = kTextRows * kTextRowBytes;

class Memory {
 public:
  static constexpr uint32_t kSize = 1u << 20;

  explicit Memory(Bus& bus) : bus_(bus), ram_(kSize) {}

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

  // The door's writes of text cells (character, attribute), as the string instructions
  // make them: one bus entry for the block, which counts as work and marks the screen
  // changed. Cells run on from seg:off within the segment.
  // `n` characters from `chars`, each in `attr`.
  void PokeCells(uint16_t seg, uint16_t off, const uint8_t* chars, size_t n, uint8_t attr) {
    bus_.Enter();
    if (uint8_t* p = Span(seg, off, 2 * n)) {
      for (size_t i = 0; i < n; ++i) {
        p[2 * i] = chars[i];
        p[2 * i + 1] = attr;
      }
    } else {
      for (size_t i = 0; i < n; ++i) StoreCell(seg, off, i, chars[i], attr);
    }
    CellsStored(seg, off, n);
  }
  // `n` cells of `ch` in `attr` (REP STOSW).
  void FillCells(uint16_t seg, uint16_t off, uint8_t ch, uint8_t attr, size_t n) {
    bus_.Enter();
    if (uint8_t* p = Span(seg, off, 2 * n)) {
      for (size_t i = 0; i < n; ++i) {
        p[2 * i] = ch;
        p[2 * i + 1] = attr;
      }
    } else {
      for (size_t i = 0; i < n; ++i) StoreCell(seg, off, i, ch, attr);
    }
    CellsStored(seg, off, n);
  }
  // `n` cells from `from` to `to`, overlapping or not, as a move in the right direction.
  void MoveCells(uint16_t seg, uint16_t to, uint16_t from, size_t n) {
    bus_.Enter();
    size_t bytes = 2 * n;
    uint8_t* dst = Span(seg, to, bytes);
    uint8_t* src = Span(seg, from, bytes);
    if (dst && src) {
      std::memmove(dst, src, bytes);
    } else if (to < from) {
      for (size_t i = 0; i < bytes; ++i)
        ram_[Linear(seg, static_cast<uint16_t>(to + i))] =
            ram_[Linear(seg, static_cast<uint16_t>(from + i))];
    } else {
      for (size_t i = bytes; i-- > 0;)
        ram_[Linear(seg, static_cast<uint16_t>(to + i))] =
            ram_[Linear(seg, static_cast<uint16_t>(from + i))];
    }
    CellsStored(seg, to, n);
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

  // The bytes at seg:off as one run, or null where they wrap within the segment or
  // past the top of memory.
  uint8_t* Span(uint16_t seg, uint16_t off, size_t bytes) {
    uint32_t a = Linear(seg, off);
    if (off + bytes > 0x10000 || a + bytes > kSize) return nullptr;
    return &ram_[a];
  }
  void StoreCell(uint16_t seg, uint16_t off, size_t i, uint8_t ch, uint8_t attr) {
    uint16_t cell = static_cast<uint16_t>(off + 2 * i);
    ram_[Linear(seg, cell)] = ch;
    ram_[Linear(seg, static_cast<uint16_t>(cell + 1))] = attr;
  }
  void CellsStored(uint16_t seg, uint16_t off, size_t n) {
    if (n == 0) return;
    uint32_t first = Linear(seg, off);
    uint32_t last = first + 2 * static_cast<uint32_t>(n) - 1;
    auto within = [&](uint32_t base) { return first < base + kTextBytes && last >= base; };
    if (within(0xB0000) || within(0xB8000)) {
      video_dirty_ = true;
      bus_.NoteActivity();
    }
  }

  Bus& bus_;
  ZeroedArray<uint8_t> ram_;
  bool video_dirty_ = true;
};

}  // namespace pc
