/*
 * Checks the two status rows at the bottom of the local screen, both as cells in video memory and
 * as the list of fields the machine offers to other displays. The fixture prepares the console,
 * the caller record and the online clock. The tests then change some of that state and call
 * DrawStatusLine, with true to clear the rows first or false to write over them. StatusHelp
 * selects between the caller layout and the key help.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/sysop/StatusLine.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using testsupport::TestPc;

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    door::ConsoleInit();
    door::Caller.UserName = "Ann Smith";
    door::Caller.DoorTitle = "Kovari Door";
    door::Caller.SecurityLevel = 20;
    door::Caller.TimeLimit = 60;
    door::StartOnlineClock();
  }
  // Columns from..to (from 1) of a screen row.
  std::string Cols(int row, int from, int to) {
    // Turns inclusive columns counted from 1 into an offset and a length: 66 to 80 becomes offset
    // 65, length 15.
    return pc_.Row(row).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
  }
  TestPc pc_;
};

TEST_F(StatusLineTest, CallerLayoutColumnsAndAttribute) {
  // Seven minutes and five seconds count as 7 whole minutes, which leaves 60 - 7 = 53.
  pc_.clock.Advance(7 * 60 * 1000000LL + 5 * 1000000LL);
  door::DrawStatusLine(true);
  EXPECT_EQ(Cols(24, 1, 11), " Ann Smith ");
  EXPECT_EQ(Cols(24, 35, 45), "Kovari Door");  // 11 characters: 40 - 5
  EXPECT_EQ(Cols(24, 66, 80), "Time On  :   7 ");
  EXPECT_EQ(Cols(25, 2, 19), "Security Level: 20");
  EXPECT_EQ(Cols(25, 33, 47), "[HOME] For Help");
  EXPECT_EQ(Cols(25, 52, 58), "(LOCAL)");
  EXPECT_EQ(Cols(25, 66, 80), "Time Left : 53 ");
  for (int row = 24; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(pc_.AttrAt(col, row), 0x70) << col << "," << row;
  EXPECT_EQ(pc_.AttrAt(1, 23), 0x07);
}

TEST_F(StatusLineTest, LinkTextCentredOnColumn55) {
  struct Case {
    int32_t baud;
    int from, to;
    std::string text;
  };
  // The start is 55 less half the length, rounded down: 7 characters begin at 55 - 3 = 52, 8 at 55
  // - 4 = 51. A baud rate of 0 stands for a local session.
  for (const Case& c : {Case{0, 52, 58, "(LOCAL)"}, Case{2400, 52, 57, "(2400)"},
                        Case{115200, 51, 58, "(115200)"}}) {
    door::Caller.BaudRate = c.baud;
    door::DrawStatusLine(true);
    EXPECT_EQ(Cols(25, c.from, c.to), c.text);
    EXPECT_EQ(pc_.CharAt(c.from - 1, 25), ' ') << c.baud;
    EXPECT_EQ(pc_.CharAt(c.to + 1, 25), ' ') << c.baud;
  }
}

TEST_F(StatusLineTest, TitlePlacement) {
  door::Caller.UserName = "Bo";
  // 78 characters give 40 - 39 = 1, the first column; two more give 0, which is no column.
  std::string t78(78, 'T');
  door::Caller.DoorTitle = t78;
  door::DrawStatusLine(true);
  // From column 1, over the user name; the clock items then write over its end.
  EXPECT_EQ(Cols(24, 1, 65), std::string(65, 'T'));

  // 80 characters: the move is outside the row, so the title follows "Bo ".
  door::Caller.DoorTitle = std::string(80, 'X');
  door::DrawStatusLine(true);
  EXPECT_EQ(Cols(24, 1, 4), " Bo ");
  EXPECT_EQ(Cols(24, 5, 65), std::string(61, 'X'));

  door::Caller.DoorTitle.clear();
  door::DrawStatusLine(true);
  EXPECT_EQ(Cols(24, 1, 65), " Bo" + std::string(62, ' '));
}

// A text longer than both rows stops before their last cell, where writing on would
// scroll the status rows up into the caller's window.
TEST_F(StatusLineTest, OverlongTitleOrNameNeverScrollsTheStatusRows) {
  // 255 characters exceed the 160 cells of both rows. Row 23 is checked as well, because a scroll
  // would push row 24 up into it.
  door::Caller.DoorTitle = std::string(255, 'X');
  door::DrawStatusLine(true);
  EXPECT_EQ(Cols(24, 1, 4), " Ann");  // row 24 stayed in place
  EXPECT_EQ(Cols(25, 2, 17), "Security Level: ");
  EXPECT_EQ(pc_.Row(23), std::string(80, ' '));

  door::Caller.DoorTitle = "Kovari Door";
  door::Caller.UserName = std::string(255, 'N');  // a name line of 300 keeps 255
  door::DrawStatusLine(true);
  EXPECT_EQ(Cols(24, 1, 3), " NN");
  EXPECT_EQ(Cols(24, 35, 45), "Kovari Door");
  EXPECT_EQ(Cols(25, 66, 80), "Time Left : 60 ");
  EXPECT_EQ(pc_.Row(23), std::string(80, ' '));
}

TEST_F(StatusLineTest, MinutesLeftBelowZeroAndTooWide) {
  door::Caller.TimeLimit = -5;
  door::DrawStatusLine(false);
  EXPECT_EQ(Cols(25, 66, 80), "Time Left : -5 ");

  door::Caller.TimeLimit = 5000;  // four digits stay inside the three columns
  door::DrawStatusLine(true);
  EXPECT_EQ(Cols(25, 66, 80), "Time Left :999 ");
  EXPECT_EQ(Cols(24, 1, 11), " Ann Smith ");
}

TEST_F(StatusLineTest, RefreshWritesOverClearDoesNot) {
  door::DrawStatusLine(true);
  // Column 21 is just past the security level text, which ends in column 19. Neither draw writes
  // there, so only clearing removes the mark.
  pc_.m().mem.Poke(0xB800, 24 * 160 + 20 * 2, '#');  // column 21, row 25
  door::DrawStatusLine(false);
  EXPECT_EQ(pc_.CharAt(21, 25), '#');
  door::DrawStatusLine(true);
  EXPECT_EQ(pc_.CharAt(21, 25), ' ');
}

TEST_F(StatusLineTest, HelpLayout) {
  door::StatusHelp = true;
  door::DrawStatusLine(true);
  EXPECT_EQ(Cols(24, 2, 20), "[F6] Take 5 Minutes");
  EXPECT_EQ(Cols(24, 30, 50), "[ALT]+[D] Drop To DOS");
  EXPECT_EQ(Cols(24, 65, 78), "[F9] Quit Door");
  EXPECT_EQ(Cols(25, 2, 20), "[F7] Give 5 Minutes");
  EXPECT_EQ(Cols(25, 30, 44), "[F10] Chat Mode");
  EXPECT_EQ(pc_.Row(24).find("Ann"), std::string::npos);
  EXPECT_EQ(pc_.Row(25).find("Time"), std::string::npos);
}

TEST_F(StatusLineTest, WindowCursorAndAttributeComeBack) {
  // The window is opened to 25 rows, but after the draw it ends at row 23. The cursor and
  // attribute come back, the larger window does not, which keeps door output off the status rows.
  door::Window(1, 1, 80, 25);
  door::GotoXY(10, 5);
  door::CurrentAttr = 0x1E;
  door::DrawStatusLine(true);
  EXPECT_EQ(door::WindowTop(), 1);
  EXPECT_EQ(door::WindowBottom(), 23);
  EXPECT_EQ(door::WindowLeft(), 1);
  EXPECT_EQ(door::WindowRight(), 80);
  EXPECT_EQ(door::WhereX(), 10);
  EXPECT_EQ(door::WhereY(), 5);
  EXPECT_EQ(door::CurrentAttr, 0x1E);
}

TEST_F(StatusLineTest, CursorShapeReadOnceAndPutBackAfterEveryDraw) {
  // 0xFFFF means the shape has not been read yet. The first draw stores it and the later one
  // reuses the stored value, so the block cursor set below is not picked up.
  EXPECT_EQ(door::SavedCursorShape, 0xFFFF);
  door::DrawStatusLine(true);
  EXPECT_EQ(door::SavedCursorShape, 0x0607);
  EXPECT_EQ(pc_.m().bios.cursor_shape(), 0x0607);

  pc::Regs r;
  r.set_ah(0x01);
  r.cx = 0x0007;  // somebody else sets a block cursor
  pc_.m().cpu.Int(0x10, r);
  door::HideCursor();
  EXPECT_EQ(pc_.m().bios.cursor_shape(), 0x2000);
  door::DrawStatusLine(false);
  EXPECT_EQ(door::SavedCursorShape, 0x0607);
  EXPECT_EQ(pc_.m().bios.cursor_shape(), 0x0607);
}

// What a display with no room for both rows shows comes from the door's own
// description of them: each text once, counts and keys never to be cut, and the keys'
// shorter labels. None before the rows are drawn.
TEST_F(StatusLineTest, TheRowsDescribeThemselves) {
  EXPECT_EQ(pc_.m().Screen().status, nullptr);
  pc_.clock.Advance(7 * 60 * 1000000LL + 5 * 1000000LL);
  door::DrawStatusLine(true);
  // Packs a field into one string: an equals sign for a text never to be cut, a tilde for one that
  // may be, and the shorter label after a bar. Without rows the list is empty, so a comparison
  // fails instead of following a null pointer.
  auto texts = [this] {
    std::vector<std::string> out;
    const pc::StatusRows* rows = pc_.m().Screen().status;
    if (rows == nullptr) return out;
    EXPECT_EQ(rows->attr, 0x70);
    for (const pc::StatusField& f : rows->fields)
      out.push_back((f.whole ? "=" : "~") + f.text + (f.brief.empty() ? "" : "|" + f.brief));
    return out;
  };
  // Padding is left out of the fields: the screen has extra blanks in the Time On text, the field
  // has single ones.
  EXPECT_EQ(texts(), (std::vector<std::string>{"~Ann Smith", "~Kovari Door", "=Time On : 7",
                                               "=Security Level: 20", "=[HOME] For Help",
                                               "=(LOCAL)", "=Time Left : 53"}));
  door::StatusHelp = true;
  door::DrawStatusLine(true);
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "=[F6] Take 5 Minutes|[F6] Take 5 Min", "=[ALT]+[D] Drop To DOS",
                         "=[F9] Quit Door|[F9] Quit", "=[F7] Give 5 Minutes|[F7] Give 5 Min",
                         "=[F10] Chat Mode|[F10] Chat"}));
  pc_.m().ClearStatusRows();
  EXPECT_EQ(pc_.m().Screen().status, nullptr);
}

}  // namespace
