/*
 * Copies 1-based, inclusive rectangles of character and attribute cells between text memory and a
 * caller's buffer. Saving packs the rows without gaps and restoring reads them the same way, so
 * both calls need the same width and height. Both address the screen through VideoSegment.
 */
#include "door/console/Snapshot.h"

#include "door/base/Module.h"
#include "pc/Machine.h"

namespace door {

namespace {
struct SnapshotState {
  uint16_t VideoSegment = pc::kColourTextSegment;
};
SnapshotState state;
}  // namespace

uint16_t& VideoSegment = state.VideoSegment;

namespace {

uint16_t CellOffset(int x, int y) {
  return static_cast<uint16_t>((y - 1) * pc::kTextRowBytes + (x - 1) * 2);
}

}  // namespace

void SaveScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t* buffer) {
  pc::Memory& mem = pc::M().mem;
  // Two bytes a cell: columns 1 to 10 of rows 1 to 5 take 20 * 5 = 100 bytes of buffer.
  const int bytes = (x2 - x1 + 1) * 2;
  for (int y = y1; y <= y2; ++y) {
    mem.PeekBlock(VideoSegment, CellOffset(x1, y), buffer, static_cast<size_t>(bytes));
    buffer += bytes;
  }
}

void RestoreScreenRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const uint8_t* buffer) {
  pc::Memory& mem = pc::M().mem;
  const int bytes = (x2 - x1 + 1) * 2;
  for (int y = y1; y <= y2; ++y) {
    mem.PokeBlock(VideoSegment, CellOffset(x1, y), buffer, static_cast<size_t>(bytes));
    buffer += bytes;
  }
}

void ResetSnapshotState() {
  state = SnapshotState{};
}

const ModuleReset kReset(&ResetSnapshotState);

}  // namespace door
