// The PC's text screen as Win32 console cells: CP437 to UTF-16, the attribute byte to
// the console's colour bits. No I/O.
#pragma once

#include <cstdint>

#include "pc/HostInterfaces.h"

namespace host::win {

// A CHAR_INFO's fields.
struct ConsoleCell {
  char16_t ch = u' ';
  uint16_t attr = 0x07;
};

// The console's COMMON_LVB_UNDERSCORE, for the monochrome adapter's underline.
constexpr uint16_t kUnderscore = 0x8000;

// The console's attribute for one PC attribute byte. The console numbers its colours
// as the PC does (blue 1, green 2, red 4, bright 8; background four bits up); it has no
// blink, so bit 7 is dropped while it means blink and gives a bright background when not.
uint16_t ConsoleAttribute(uint8_t attr, bool mono, bool blink_enabled);

// Cells of `rows` rows of 80 from the top of the screen.
void ToConsoleCells(const pc::ScreenState& s, int rows, ConsoleCell* out);

}  // namespace host::win
