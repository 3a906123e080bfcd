#include "host/win/ConsoleCells.h"

#include "host/system/Cp437.h"

namespace host::win {

uint16_t ConsoleAttribute(uint8_t attr, bool mono, bool blink_enabled) {
  uint16_t bright_bg = !blink_enabled && (attr & 0x80) ? 0x80 : 0;
  if (!mono) return static_cast<uint16_t>((attr & 0x7F) | bright_bg);
  // The monochrome adapter has normal, bright, underlined, reverse and invisible only.
  int fg = attr & 7;
  int bg = (attr >> 4) & 7;
  if (fg == 0 && bg == 7) return static_cast<uint16_t>(0x70 | bright_bg);
  if (fg == 0 && bg == 0) return 0;
  return static_cast<uint16_t>(7 | (attr & 8) | (fg == 1 ? kUnderscore : 0));
}

void ToConsoleCells(const pc::ScreenState& s, int rows, ConsoleCell* out) {
  bool mono = s.video_mode == 7;
  for (int i = 0; i < rows * 80; ++i) {
    uint8_t c = s.text[i * 2];
    // NUL shows as a blank, as on the PC; the glyphs are all in the BMP.
    out[i].ch = c == 0 ? u' ' : static_cast<char16_t>(Cp437ToUnicode(c));
    out[i].attr = ConsoleAttribute(s.text[i * 2 + 1], mono, s.blink_enabled);
  }
}

}  // namespace host::win
