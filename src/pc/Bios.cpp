/*
 * Answers the door's video, keyboard and wait interrupts from state kept mostly in the emulated
 * BIOS data area, so code that reads those cells directly sees the same cursor, mode and keys.
 * Keys go in through PushKey, lie in a ring in that memory and come out through Keyboard, which
 * enters the bus while it waits so that the machine can bring more. Display mode and blink are
 * held in members, and changes to cursor or blink mark the video dirty so that the screen is drawn
 * again.
 */
#include "pc/Bios.h"

namespace pc {

namespace {
uint32_t B(uint16_t off) {
  return Memory::Linear(bda::kSegment, off);
}
}  // namespace

Bios::Bios(Bus& bus, Memory& mem, Ports& ports, const Config& cfg)
    : bus_(bus),
      mem_(mem),
      mode_(cfg.video_mode),
      ega_(cfg.ega_present),
      keyboard_present_(cfg.keyboard_present) {
  // Bits 4 and 5 of the equipment word name the display: 30h is monochrome, 20h is 80-column
  // colour.
  mem_.Raw(B(bda::kEquipment)) = mode_ == 7 ? 0x30 : 0x20;
  mem_.Raw(B(bda::kVideoMode)) = static_cast<uint8_t>(mode_);
  mem_.RawSetW(B(bda::kColumns), 80);
  mem_.RawSetW(B(bda::kCursorShape), 0x0607);
  mem_.RawSetW(B(bda::kKbdHead), bda::kKbdBuffer);
  mem_.RawSetW(B(bda::kKbdTail), bda::kKbdBuffer);
  mem_.Raw(B(bda::kCrtModeControl)) = 0x29;
  // Blank screen in light grey, as after a mode set.
  for (int i = 0; i < kTextColumns * kTextRows; ++i) {
    uint32_t a = Memory::Linear(text_segment(), static_cast<uint16_t>(i * 2));
    mem_.Raw(a) = ' ';
    mem_.Raw(a + 1) = 0x07;
  }
  ports.Map(crt::kMonoModeControl, 1, this);
  ports.Map(crt::kColourModeControl, 1, this);
}

uint16_t Bios::cursor_shape() const {
  return mem_.RawW(B(bda::kCursorShape));
}
int Bios::cursor_row() const {
  return mem_.RawW(B(bda::kCursorPos)) >> 8;
}
int Bios::cursor_col() const {
  return mem_.RawW(B(bda::kCursorPos)) & 0xFF;
}

// The row goes in the high byte and the column in the low one: row 5, column 10 is stored as
// 050Ah.
void Bios::SetCursor(int row, int col) {
  mem_.RawSetW(B(bda::kCursorPos), static_cast<uint16_t>((row & 0xFF) << 8 | (col & 0xFF)));
  mem_.MarkVideoDirty();
}

bool Bios::Video(Regs& r) {
  switch (r.ah()) {
    case 0x00:  // set mode: only the two text modes exist on this machine
      if (r.al() == 3 || r.al() == 7) {
        mode_ = r.al();
        mem_.Raw(B(bda::kVideoMode)) = r.al();
      }
      return true;
    case 0x01:
      mem_.RawSetW(B(bda::kCursorShape), r.cx);
      mem_.MarkVideoDirty();
      return true;
    case 0x02:
      if (r.bh() == 0) SetCursor(r.dh(), r.dl());
      return true;
    case 0x03:
      r.cx = cursor_shape();
      r.dx = static_cast<uint16_t>(cursor_row() << 8 | cursor_col());
      return true;
    case 0x0E:  // teletype: only the bell is used; text goes to memory directly
      if (r.al() == 7 && on_beep) on_beep();
      return true;
    case 0x0F:
      r.set_al(static_cast<uint8_t>(mode_));
      r.set_ah(80);
      r.set_bh(0);
      return true;
    case 0x10:
      if (r.al() == 0x03 && ega_) {
        blink_ = r.bl() != 0;
        mem_.MarkVideoDirty();
      }
      return true;
    case 0x12:
      // Without an EGA, BL comes back as the 10h it went in with, which is how a program tells
      // that the call was not answered.
      if (r.bl() == 0x10 && ega_) {
        r.set_bh(mode_ == 7 ? 1 : 0);
        r.set_bl(3);  // 256 KiB
        r.cx = 0x0009;
      }
      return true;
    default:
      return true;
  }
}

bool Bios::Wait(Regs& r) {
  if (r.ah() != 0x86) return false;
  // CX:DX is one 32-bit count of microseconds: CX=0001h with DX=86A0h waits 100,000, a tenth of a
  // second.
  if (on_wait_us) on_wait_us(int64_t{r.cx} << 16 | r.dx);
  r.cf = false;
  return true;
}

bool Bios::KeyBufferEmpty() const {
  return mem_.RawW(B(bda::kKbdHead)) == mem_.RawW(B(bda::kKbdTail));
}

// Full means that one more step of the tail would meet the head. One word of the ring therefore
// stays unused, since otherwise a full ring would look the same as an empty one.
bool Bios::KeyBufferFull() const {
  uint16_t tail = mem_.RawW(B(bda::kKbdTail));
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= bda::kKbdBufferEnd) next = bda::kKbdBuffer;
  return next == mem_.RawW(B(bda::kKbdHead));
}

bool Bios::PushKey(uint16_t word) {
  if (KeyBufferFull()) return false;
  uint16_t tail = mem_.RawW(B(bda::kKbdTail));
  mem_.RawSetW(B(tail), word);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= bda::kKbdBufferEnd) next = bda::kKbdBuffer;
  mem_.RawSetW(B(bda::kKbdTail), next);
  return true;
}

// The caller must have found the buffer not empty; nothing here checks, and the head would run
// past the tail.
uint16_t Bios::PopKey() {
  uint16_t head = mem_.RawW(B(bda::kKbdHead));
  uint16_t word = mem_.RawW(B(head));
  uint16_t next = static_cast<uint16_t>(head + 2);
  if (next >= bda::kKbdBufferEnd) next = bda::kKbdBuffer;
  mem_.RawSetW(B(bda::kKbdHead), next);
  bus_.NoteActivity();
  return word;
}

void Bios::SignalBreak() {
  mem_.Raw(B(bda::kBreakFlag)) |= 0x80;
  break_pending_ = true;
  // The BIOS leaves a zero word in the buffer so a waiting read returns.
  PushKey(0x0000);
}

// Entering the bus first lets a break that arrives during that service count in this same call.
// Several breaks between two checks are reported as one.
bool Bios::TakeBreak() {
  bus_.Enter();
  bool b = break_pending_;
  break_pending_ = false;
  return b;
}

bool Bios::Keyboard(Regs& r) {
  switch (r.ah()) {
    case 0x00:
    case 0x10:
      // Presence is tested again on each turn, so a wait already under way ends when the keyboard
      // is marked absent.
      while (KeyBufferEmpty()) {
        if (!keyboard_present_) {  // nobody there: a wait returns at once
          r.ax = 0x1C0D;
          return true;
        }
        bus_.Enter();
      }
      r.ax = PopKey();
      return true;
    case 0x01:
    case 0x11:
      bus_.Enter();
      if (KeyBufferEmpty()) {
        r.zf = true;
      } else {
        r.zf = false;
        // The inner read gets the head's offset, the outer one the key stored there. The head
        // stays put, so the next read returns the same key.
        r.ax = mem_.RawW(B(mem_.RawW(B(bda::kKbdHead))));
      }
      return true;
    case 0x02:
      r.set_al(0);
      return true;
    default:
      return true;
  }
}

uint8_t Bios::In(uint16_t port) {
  // The mode-control registers are write-only on the real adapters.
  (void)port;
  return 0xFF;
}

// Both adapters keep their last value, but blinking follows the one that the current mode shows:
// in mode 3, 09h written to 3D8h turns it off, while 3B8h leaves it alone.
void Bios::Out(uint16_t port, uint8_t value) {
  if (port == crt::kColourModeControl) {
    colour_mc_ = value;
    if (mode_ != 7) blink_ = value & crt::kBlinkEnable;
  } else {
    mono_mc_ = value;
    if (mode_ == 7) blink_ = value & crt::kBlinkEnable;
  }
  mem_.MarkVideoDirty();
}

}  // namespace pc
