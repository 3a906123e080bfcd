// The BIOS services the door uses: video (INT 10h), the keyboard buffer
// (INT 16h) and the display adapters' mode-control registers.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/Cpu.h"
#include "pc/Memory.h"
#include "pc/Ports.h"

namespace pc {

namespace crt {
constexpr uint16_t kColourModeControl = 0x3D8;
constexpr uint16_t kMonoModeControl = 0x3B8;
constexpr uint8_t kBlinkEnable = 0x20;
}  // namespace crt

class Bios : public PortDevice {
 public:
  struct Config {
    int video_mode = 3;       // 3 colour text, 7 monochrome text
    bool ega_present = true;  // INT 10h AH=12h BL=10h answers
    bool keyboard_present = true;
  };

  Bios(Bus& bus, Memory& mem, Ports& ports, const Config& cfg);

  // INT 10h, INT 16h, and INT 15h AH=86h (wait).
  bool Video(Regs& r);
  bool Wait(Regs& r);
  std::function<void()> on_beep;
  std::function<void(int64_t)> on_wait_us;
  bool Keyboard(Regs& r);

  // The keyboard controller's side: a key arrives. False when the buffer is full.
  bool PushKey(uint16_t word);
  bool KeyBufferFull() const;
  bool KeyBufferEmpty() const;
  void SignalBreak();
  // The break check of the program's console: true once per Ctrl-Break.
  bool TakeBreak();

  int video_mode() const { return mode_; }
  uint16_t text_segment() const { return mode_ == 7 ? kMonoTextSegment : kColourTextSegment; }
  uint16_t cursor_shape() const;
  int cursor_row() const;
  int cursor_col() const;
  bool blink_enabled() const { return blink_; }
  bool keyboard_present() const { return keyboard_present_; }
  // Somebody may come to the keyboard or leave it while the door runs.
  void set_keyboard_present(bool present) { keyboard_present_ = present; }
  uint8_t mode_control(bool mono) const { return mono ? mono_mc_ : colour_mc_; }

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

 private:
  uint16_t PopKey();
  void SetCursor(int row, int col);

  Bus& bus_;
  Memory& mem_;
  int mode_;
  bool ega_;
  bool keyboard_present_;
  bool blink_ = true;
  bool break_pending_ = false;
  uint8_t colour_mc_ = 0x29;
  uint8_t mono_mc_ = 0x29;
};

}  // namespace pc
