// The PC numbers its eight text colours blue 1, green 2, red 4; ANSI and terminals
// number them red 1, green 2, blue 4. Swapping the red and blue bits maps either way.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint8_t kColourSwap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t PcToAnsiColour(uint8_t pc_colour) {
  return kColourSwap[pc_colour & 7];
}
constexpr uint8_t AnsiToPcColour(uint8_t ansi_colour) {
  return kColourSwap[ansi_colour & 7];
}

}  // namespace pc
