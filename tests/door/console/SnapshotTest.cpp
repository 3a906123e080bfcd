// Rectangles of text memory saved and put back, in screen coordinates.
#include <gtest/gtest.h>

#include <vector>

#include "door/base/LocalConsole.h"
#include "door/console/Snapshot.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

// Every cell different: character and attribute from its place.
void Pattern(uint16_t seg) {
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) {
      // A row takes 160 bytes, a character and an attribute for each of 80 columns, and
      // coordinates start at 1: cell (80, 25) is at 24 * 160 + 158 = 3998.
      auto off = static_cast<uint16_t>((y - 1) * 160 + (x - 1) * 2);
      pc::M().mem.Poke(seg, off, static_cast<uint8_t>('A' + (x + y) % 26));
      pc::M().mem.Poke(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(x * 3 + y));
    }
}

TEST(Snapshot, WholeScreenComesBackExactly) {
  TestPc t;
  Pattern(door::VideoSegment);
  std::vector<uint8_t> before(pc::M().mem.Text(0xB800), pc::M().mem.Text(0xB800) + 4000);
  // Two bytes longer than the 4000 of a full screen, filled with EEh so that a write past the end
  // shows.
  std::vector<uint8_t> buf(4002, 0xEE);
  door::SaveScreenRect(1, 1, 80, 25, buf.data());
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4000), before);
  EXPECT_EQ(buf[4000], 0xEE);  // not a byte more
  // Clearing in another colour changes attributes as well as characters, so the restore has to
  // bring back both.
  door::CurrentAttr = 0x4F;
  door::ClrScr();
  door::ConWrite(std::string("scribble"));
  door::RestoreScreenRect(1, 1, 80, 25, buf.data());
  EXPECT_EQ(std::vector<uint8_t>(pc::M().mem.Text(0xB800), pc::M().mem.Text(0xB800) + 4000),
            before);
}

TEST(Snapshot, RectanglesArePackedRowByRow) {
  TestPc t;
  Pattern(door::VideoSegment);
  std::vector<uint8_t> row(160, 0xEE);
  door::SaveScreenRect(1, 5, 79, 5, row.data());
  // 79 cells take 158 bytes: the last cell is at 156 and 157, and byte 158 must keep its EEh.
  EXPECT_EQ(row[156], t.CharAt(79, 5));
  EXPECT_EQ(row[157], t.AttrAt(79, 5));
  EXPECT_EQ(row[158], 0xEE);

  uint8_t cell[3] = {0xEE, 0xEE, 0xEE};
  door::SaveScreenRect(7, 24, 7, 24, cell);  // row 24 of the screen, whatever the window
  EXPECT_EQ(cell[0], t.CharAt(7, 24));
  EXPECT_EQ(cell[1], t.AttrAt(7, 24));
  EXPECT_EQ(cell[2], 0xEE);

  std::vector<uint8_t> band(3 * 4 * 2);
  door::SaveScreenRect(10, 2, 12, 5, band.data());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) {
      // The rows follow each other with no gap, three cells each: x = 2, y = 1 is at (1 * 3 + 2) *
      // 2 = 10.
      EXPECT_EQ(band[(y * 3 + x) * 2], t.CharAt(10 + x, 2 + y));
      EXPECT_EQ(band[(y * 3 + x) * 2 + 1], t.AttrAt(10 + x, 2 + y));
    }
  // Back one place to the right: the same packed layout lands there.
  door::RestoreScreenRect(11, 2, 13, 5, band.data());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(t.CharAt(11 + x, 2 + y), band[(y * 3 + x) * 2]);
  EXPECT_EQ(t.CharAt(14, 2), 'A' + (14 + 2) % 26);  // untouched beside it
}

TEST(Snapshot, MonochromeSegment) {
  PcOptions o;
  o.video_mode = 7;
  TestPc t(o);
  door::VideoSegment = 0xB000;
  Pattern(0xB000);
  uint8_t cell[2];
  door::SaveScreenRect(3, 4, 3, 4, cell);
  // x + y = 7 gives 'H', and the attribute is 3 * 3 + 4 = 13.
  EXPECT_EQ(cell[0], 'A' + 7 % 26);
  EXPECT_EQ(cell[1], 3 * 3 + 4);
  const uint8_t put[2] = {'Q', 0x70};
  door::RestoreScreenRect(80, 25, 80, 25, put);
  EXPECT_EQ(pc::M().mem.Peek(0xB000, 3998), 'Q');
  EXPECT_EQ(pc::M().mem.Peek(0xB000, 3999), 0x70);
  // The same offset in the colour segment must stay untouched, which proves that VideoSegment
  // picks the target.
  EXPECT_NE(pc::M().mem.Peek(0xB800, 3998), 'Q');
}

}  // namespace
