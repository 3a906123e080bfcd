// Rectangles of the local text screen copied straight out of text memory and back.
#pragma once

#include <cstdint>

namespace door {

// B800h, or B000h when the console starts in the monochrome mode.
extern uint16_t& VideoSegment;

void SaveScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t* buffer);
void RestoreScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const uint8_t* buffer);

void ResetSnapshotState();

}  // namespace door
