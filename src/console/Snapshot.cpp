/*
 * Copies a rectangle of the text screen out of video memory and back. Both directions walk the
 * rows from the top, two bytes a cell, so a buffer must be restored with the width and height it
 * was saved with.
 */
#include "console/Snapshot.h"

#include "door/Module.h"
#include "pc/Machine.h"

namespace door {

uint16_t VideoSegment = pc::kColourTextSegment;

namespace {

constexpr int kRowBytes = 160;

// Coordinates count from 1: column 80 of row 25 is 24 * 160 + 79 * 2 = 3998.
uint16_t CellOffset(int x, int y) {
  return static_cast<uint16_t>((y - 1) * kRowBytes + (x - 1) * 2);
}

}  // namespace

void SaveScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t* buffer) {
  pc::Memory& mem = pc::M().mem;
  const int bytes = (x2 - x1 + 1) * 2;
  for (int y = y1; y <= y2; ++y) {
    uint16_t off = CellOffset(x1, y);
    for (int i = 0; i < bytes; ++i)
      *buffer++ = mem.Peek(VideoSegment, static_cast<uint16_t>(off + i));
  }
}

void RestoreScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const uint8_t* buffer) {
  pc::Memory& mem = pc::M().mem;
  const int bytes = (x2 - x1 + 1) * 2;
  for (int y = y1; y <= y2; ++y) {
    uint16_t off = CellOffset(x1, y);
    for (int i = 0; i < bytes; ++i)
      mem.Poke(VideoSegment, static_cast<uint16_t>(off + i), *buffer++);
  }
}

void ResetSnapshotState() {
  VideoSegment = pc::kColourTextSegment;
}

const ModuleReset kReset(&ResetSnapshotState);

}  // namespace door
