// Door output: the colour sequences, and what reaches the modem and the local window.
#include <gtest/gtest.h>

#include <string>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/console/DoorOutput.h"
#include "door/serial/Serial.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

// The port has to be in the options, because Remote builds its machine from them before its
// constructor body runs.
PcOptions WithLine() {
  PcOptions o;
  o.com1 = true;
  return o;
}

// A caller on COM1, the window on rows 1-23 as during the door.
class Remote : public ::testing::Test {
 protected:
  Remote() : t(WithLine()) {
    door::Window(1, 1, 80, 25);
    door::ClrScr();
    door::Window(1, 1, 80, 23);
    door::SerialOpen(1);
    // Any rate but 0 marks a remote caller; with 0 nothing is sent.
    door::Caller.BaudRate = 38400;
  }
  std::string Sent() { return t.line.sent; }
  // Returns what was sent and empties the record, so the next check sees only later output. Sent
  // leaves the record as it is.
  std::string Take() {
    std::string s = t.line.sent;
    t.line.sent.clear();
    return s;
  }
  TestPc t;
};

// Each sequence starts with 0, then blink, bright, foreground and background. ANSI numbers swap
// red and blue: 61h, blue on brown, becomes 34 and 43.
TEST(AttrToAnsi, BuildsCompleteSequences) {
  struct {
    uint8_t attr;
    const char* seq;
  } cases[] = {
      {0x07, "\x1B[0;37;40m"},   {0x0C, "\x1B[0;1;31;40m"}, {0x1E, "\x1B[0;1;33;44m"},
      {0x87, "\x1B[0;5;37;40m"}, {0x00, "\x1B[0;30;40m"},   {0xFF, "\x1B[0;5;1;37;47m"},
      {0x61, "\x1B[0;34;43m"},   {0x52, "\x1B[0;32;45m"},   {0x24, "\x1B[0;31;42m"},
      {0x43, "\x1B[0;36;41m"},   {0x35, "\x1B[0;35;46m"},   {0x16, "\x1B[0;33;44m"},
  };
  for (const auto& c : cases) EXPECT_EQ(door::AttrToAnsi(c.attr), c.seq) << int(c.attr);
}

TEST(AttrToAnsi, EveryAttributeSurvivesTheLocalInterpreter) {
  TestPc t;
  for (int a = 0; a < 256; ++a) {
    // Never equal to a, so the sequence has to change the colour to pass.
    door::CurrentAttr = static_cast<uint8_t>(a ^ 0x5A);
    door::LocalWrite(door::AttrToAnsi(static_cast<uint8_t>(a)));
    ASSERT_EQ(door::CurrentAttr, a);
    door::CurrentAttr = 0;
    // The background takes four bits, the top one being blink: 9Eh is foreground 14 on background
    // 9.
    door::DoorSetColor(a & 15, a >> 4);
    ASSERT_EQ(door::CurrentAttr, a);
    door::DoorSetColor(door::DoorGetForeground(), door::DoorGetBackground());
    ASSERT_EQ(door::CurrentAttr, a);
  }
}

TEST_F(Remote, WriteLnEndsInGreyAndRestoresTheColour) {
  door::DoorSetColor(12, 0);
  // Drops the sequence DoorSetColor sent, leaving only the line's own output to compare.
  Take();
  door::DoorWriteLn("");
  EXPECT_EQ(Sent(), "\x1B[0;37;40m\r\n\x1B[0;1;31;40m");
  EXPECT_EQ(door::CurrentAttr, 12);
  EXPECT_EQ(door::WhereY(), 2);
  EXPECT_EQ(door::WhereX(), 1);
}

TEST_F(Remote, WriteLnRestoresAColourSetInsideTheText) {
  door::DoorSetColor(12, 0);
  Take();
  // The colour to restore is the one in force after the text, 1Ah, not the 12 it began with; "hi"
  // itself was already drawn in 12.
  door::DoorWriteLn("hi\x1B[0;1;32;44m");
  EXPECT_EQ(Sent(), "hi\x1B[0;1;32;44m\x1B[0;37;40m\r\n\x1B[0;1;32;44m");
  EXPECT_EQ(door::CurrentAttr, 0x1A);
  EXPECT_EQ(t.Row(1).substr(0, 3), "hi ");
  EXPECT_EQ(t.AttrAt(1, 1), 12);
}

TEST_F(Remote, BlinkSurvivesWriteLn) {
  door::DoorSetColor(14, 9);  // background 9: blue, blinking
  EXPECT_EQ(door::CurrentAttr, 0x9E);
  EXPECT_EQ(door::DoorGetBackground(), 9);
  Take();
  door::DoorWriteLn("x");
  EXPECT_EQ(Sent(), "x\x1B[0;37;40m\r\n\x1B[0;5;1;33;44m");
  EXPECT_EQ(door::CurrentAttr, 0x9E);
}

TEST_F(Remote, MoveCursorSendsRowFirst) {
  // Arguments are column, then row, while the sequence carries the row first.
  door::DoorMoveCursor(1, 23);
  EXPECT_EQ(Take(), "\x1B[23;1H");
  EXPECT_EQ(door::WhereX(), 1);
  EXPECT_EQ(door::WhereY(), 23);
  door::DoorMoveCursor(40, 7);
  EXPECT_EQ(Take(), "\x1B[7;40H");
  EXPECT_EQ(door::WhereX(), 40);
  EXPECT_EQ(door::WhereY(), 7);
}

TEST_F(Remote, ClearScreenClearsTheWindowAndKeepsTheColour) {
  door::DoorSetColor(15, 1);
  door::DoorWrite("text");
  Take();
  door::DoorClearScreen();
  EXPECT_EQ(Sent(), "\x1B[2J");
  EXPECT_EQ(t.Row(1), std::string(80, ' '));
  EXPECT_EQ(t.AttrAt(80, 23), 0x1F);
  EXPECT_EQ(door::CurrentAttr, 0x1F);
  EXPECT_EQ(door::WhereX(), 1);
  EXPECT_EQ(door::WhereY(), 1);
}

TEST_F(Remote, WithoutAnsiColourAndCursorDoNothing) {
  // Colour and cursor calls are then dropped for the local window as well: after "abc" the cursor
  // stays in column 4. Line ends lose their colour sequences, and a form feed stands in for the
  // clear sequence.
  door::Caller.AnsiGraphics = false;
  door::CurrentAttr = 0x07;
  door::DoorWrite("abc");
  door::DoorSetColor(12, 0);
  EXPECT_EQ(door::CurrentAttr, 0x07);
  door::DoorMoveCursor(10, 10);
  EXPECT_EQ(door::WhereX(), 4);
  EXPECT_EQ(door::WhereY(), 1);
  door::DoorWriteLn("d");
  EXPECT_EQ(Take(), "abcd\r\n");
  door::DoorClearScreen();
  EXPECT_EQ(Take(), "\f");
  EXPECT_EQ(t.Row(1), std::string(80, ' '));
}

TEST_F(Remote, LocalCallerSendsNothing) {
  // The port stays open from the constructor, so it is the rate of 0 alone that keeps the line
  // silent.
  door::Caller.BaudRate = 0;
  for (bool ansi : {true, false}) {
    door::Caller.AnsiGraphics = ansi;
    door::DoorWrite("abc");
    door::DoorWriteLn("def");
    door::DoorSetColor(12, 1);
    door::DoorMoveCursor(3, 3);
    door::DoorClearScreen();
  }
  EXPECT_EQ(Sent(), "");
}

TEST_F(Remote, BytesGoUnchanged) {
  std::string all;
  // ESC is left out and NUL added at the end, 255 bytes in all. Backspace, tab and form feed act
  // on the local window, yet must reach the line as they are.
  for (int b = 1; b < 256; ++b)
    if (b != 27) all += static_cast<char>(b);
  all += std::string(1, '\0');
  door::Caller.AnsiGraphics = false;
  door::DoorWrite(all);
  EXPECT_EQ(Sent(), all);
}

}  // namespace
