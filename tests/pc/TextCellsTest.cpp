// The door's writes of text memory: cells of character and attribute, as the string
// instructions make them.
#include <gtest/gtest.h>

#include <string>

#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

// Reads n cells as 2 * n raw bytes, character then attribute, so one string comparison checks
// both.
std::string Cells(pc::Memory& mem, uint16_t off, int n) {
  std::string s;
  for (int i = 0; i < 2 * n; ++i)
    s += static_cast<char>(mem.Peek(0xB800, static_cast<uint16_t>(off + i)));
  return s;
}

TEST(TextCells, PokeFillAndMoveInEitherDirection) {
  testsupport::TestPc pc;
  pc::Memory& mem = pc.m().mem;
  // Taking the mark also clears it, so one left from the start cannot satisfy the check after the
  // write.
  mem.TakeVideoDirty();
  const uint8_t abc[] = {'a', 'b', 'c'};
  mem.PokeCells(0xB800, 0, abc, 3, 0x1E);
  EXPECT_TRUE(mem.TakeVideoDirty());
  EXPECT_EQ(Cells(mem, 0, 3),
            "a\x1E"
            "b\x1E"
            "c\x1E");
  // Offsets count bytes, not cells: 6 is the fourth cell, just past "abc".
  mem.FillCells(0xB800, 6, '.', 0x07, 2);
  EXPECT_EQ(Cells(mem, 0, 5),
            "a\x1E"
            "b\x1E"
            "c\x1E"
            ".\x07"
            ".\x07");
  // Destination comes before source. A plain ascending copy would smear the first cell and give
  // "aaaa."; the source must be read as it was.
  mem.MoveCells(0xB800, 2, 0, 3);  // forward over itself
  EXPECT_EQ(Cells(mem, 0, 5),
            "a\x1E"
            "a\x1E"
            "b\x1E"
            "c\x1E"
            ".\x07");
  // Cells 2 to 4 go to 0 to 2. Here a descending copy would overwrite cell 2 before reading it.
  mem.MoveCells(0xB800, 0, 4, 3);  // back over itself
  EXPECT_EQ(Cells(mem, 0, 5),
            "b\x1E"
            "c\x1E"
            ".\x07"
            "c\x1E"
            ".\x07");
  EXPECT_TRUE(mem.TakeVideoDirty());
}

TEST(TextCells, OnlyTextMemoryMarksTheScreen) {
  testsupport::TestPc pc;
  pc::Memory& mem = pc.m().mem;
  mem.TakeVideoDirty();
  mem.FillCells(0x2000, 0, 'x', 0x07, 10);
  EXPECT_FALSE(mem.TakeVideoDirty());
  EXPECT_EQ(mem.Peek(0x2000, 18), 'x');
  mem.FillCells(0xB000, 3998, 'x', 0x07, 1);  // the last cell of the monochrome page
  EXPECT_TRUE(mem.TakeVideoDirty());
}

TEST(TextCells, ARunWrapsWithinItsSegment) {
  testsupport::TestPc pc;
  pc::Memory& mem = pc.m().mem;
  const uint8_t ab[] = {'a', 'b'};
  // The first cell fills FFFEh and FFFFh, so the second must start at 0000h.
  mem.PokeCells(0x3000, 0xFFFE, ab, 2, 0x07);
  EXPECT_EQ(mem.Peek(0x3000, 0xFFFE), 'a');
  EXPECT_EQ(mem.Peek(0x3000, 0x0000), 'b');
  EXPECT_EQ(mem.Peek(0x4000, 0x0000), 0) << "not on into the next 64 KB";
  // Here the source run wraps: its second cell is read from 0000h.
  mem.MoveCells(0x3000, 0x0010, 0xFFFE, 2);
  EXPECT_EQ(mem.Peek(0x3000, 0x0010), 'a');
  EXPECT_EQ(mem.Peek(0x3000, 0x0012), 'b');
}

}  // namespace
