// The Win32 console's key records to PC keyboard words. No I/O: the console reads
// the records and hands each key over as this plain copy of its fields.
#pragma once

#include <cstdint>
#include <vector>

#include "host/terminal/Keys.h"
#include "pc/HostInterfaces.h"

namespace host::win {

// A KEY_EVENT_RECORD's fields, with the console's own bit values in `state`.
struct ConsoleKey {
  bool down = true;
  uint16_t repeat = 1;
  uint16_t vk = 0;     // virtual-key code
  char16_t ch = 0;     // the character the key typed, 0 for none
  uint32_t state = 0;  // dwControlKeyState
};

// dwControlKeyState's bits, as wincon.h numbers them.
namespace key_state {
constexpr uint32_t kRightAlt = 0x0001;
constexpr uint32_t kLeftAlt = 0x0002;
constexpr uint32_t kRightCtrl = 0x0004;
constexpr uint32_t kLeftCtrl = 0x0008;
constexpr uint32_t kShift = 0x0010;
constexpr uint32_t kEnhanced = 0x0100;
}  // namespace key_state

// Each key becomes the bytes an xterm sends for it and goes through the terminal's own
// decoder, so that F9, HOME or Alt-D give the same BIOS words on both hosts.
class ConsoleKeyMapper {
 public:
  void Map(const ConsoleKey& key, std::vector<pc::KeyEvent>& out);

 private:
  KeyDecoder decoder_;
  char16_t high_surrogate_ = 0;
};

}  // namespace host::win
