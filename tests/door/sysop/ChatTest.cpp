#include <gtest/gtest.h>

#include <string>

#include "door/console/DoorOutput.h"
#include "door/sysop/Chat.h"
#include "door/sysop/SysopFixture.h"

namespace {

using sysoptest::AttrOf;
using sysoptest::kSecond;
using sysoptest::Padded;
using sysoptest::RowOf;
using sysoptest::Screen;
using sysoptest::SysopPc;

// A local sysop in split-screen chat: the keys are typed, then ESC ends it.
class SplitChat : public ::testing::Test {
 protected:
  SplitChat() : s_(false, true) {
    door::DoorWrite("Main menu\r\nChoice: ");
    before_ = s_.Now();
  }
  // The chat screen just before ESC was read.
  Screen Run(const std::string& keys) {
    s_.pc.keys.Type(keys + "\x1B");
    door::ChatMode();
    return s_.BeforeLastKey();
  }
  void ExpectScreenBack() {
    Screen after = s_.Now();
    for (int row = 1; row <= 22; ++row) EXPECT_EQ(RowOf(after, row), RowOf(before_, row)) << row;
    EXPECT_EQ(door::WhereX(), 9);
    EXPECT_EQ(door::WhereY(), 2);
    EXPECT_FALSE(door::InChat);
  }
  SysopPc s_;
  Screen before_;
};

TEST_F(SplitChat, DividerAndScreenRestoredAfterEsc) {
  Screen chat = Run("Hello");
  std::string divider = std::string(32, '\xCD') + "[ Chat Mode ]" + std::string(35, '\xCD');
  EXPECT_EQ(RowOf(chat, 11), divider);
  EXPECT_EQ(AttrOf(chat, 1, 11), 0x0E);
  EXPECT_EQ(AttrOf(chat, 33, 11), 0x0E);
  EXPECT_EQ(AttrOf(chat, 34, 11), 0x0A);
  EXPECT_EQ(AttrOf(chat, 45, 11), 0x0E);
  EXPECT_EQ(RowOf(chat, 1), Padded("Hello"));
  EXPECT_EQ(AttrOf(chat, 1, 1), 0x0F);
  ExpectScreenBack();
}

TEST_F(SplitChat, WordWrapAtTheRightEdge) {
  struct Case {
    const char* name;
    std::string keys;
    std::string row1, row2;
  };
  std::string a70(70, 'a');
  const Case cases[] = {
      {"last word moves with the 80th key", a70 + " " + std::string(8, 'b') + "cd", a70,
       std::string(8, 'b') + "cd"},
      {"blank as the 79th key", std::string(78, 'a') + " x", std::string(78, 'a'), "x"},
      {"blank as the 80th key", std::string(79, 'a') + " x", std::string(79, 'a'), "x"},
      {"full row without a blank", std::string(79, 'a') + "bc", std::string(79, 'a'), "bc"},
      {"backspace", "abc\b\bd", "ad", ""},
  };
  for (const Case& c : cases) {
    SysopPc s(false, true);
    s.pc.keys.Type(c.keys + "\x1B");
    door::ChatMode();
    Screen chat = s.BeforeLastKey();
    EXPECT_EQ(RowOf(chat, 1), Padded(c.row1)) << c.name;
    EXPECT_EQ(RowOf(chat, 2), Padded(c.row2)) << c.name;
    EXPECT_EQ(RowOf(chat, 3), Padded("")) << c.name;
  }
}

TEST_F(SplitChat, EnterInRowTenScrollsTheSysopHalf) {
  std::string keys;
  for (int i = 1; i <= 10; ++i) keys += "line" + std::to_string(i) + "\r";
  Screen chat = Run(keys + "Z");
  for (int row = 1; row <= 4; ++row) {
    EXPECT_EQ(RowOf(chat, row), Padded("line" + std::to_string(row + 6))) << row;
    for (int col = 1; col <= 80; ++col)
      ASSERT_EQ(AttrOf(chat, col, row), 0x0F) << col << "," << row;
  }
  EXPECT_EQ(RowOf(chat, 5), Padded("Z"));
  for (int row = 6; row <= 10; ++row) EXPECT_EQ(RowOf(chat, row), Padded("")) << row;
  EXPECT_EQ(RowOf(chat, 11).substr(32, 13), "[ Chat Mode ]");
  ExpectScreenBack();
}

TEST_F(SplitChat, F10InsideTheChatDoesNothing) {
  s_.pc.keys.Type("a");
  s_.pc.keys.Extended(0x44);
  Screen chat = Run("b");
  EXPECT_EQ(RowOf(chat, 1), Padded("ab"));
  ExpectScreenBack();
}

TEST_F(SplitChat, DropToDosInsideTheChatShowsTheChatAgain) {
  pc::Dos& dos = s_.pc.m().dos;
  std::string dir = dos.GetCurrentDir(0);
  int drive = dos.CurrentDrive();
  s_.pc.keys.Type("a");
  s_.pc.keys.Extended(0x20);
  Screen chat = Run("b");
  // No command interpreter can start here: the shell returns at once.
  EXPECT_EQ(RowOf(chat, 1), Padded("ab"));
  EXPECT_EQ(RowOf(chat, 11).substr(32, 13), "[ Chat Mode ]");
  EXPECT_EQ(RowOf(chat, 3), Padded(""));
  EXPECT_EQ(s_.pc.m().rt.swap_count, 2);
  EXPECT_EQ(dos.GetCurrentDir(0), dir);
  EXPECT_EQ(dos.CurrentDrive(), drive);
  ExpectScreenBack();
}

TEST(SplitChatRemote, BothHalvesWithTheirColoursAndCursors) {
  SysopPc s(true, true);
  int64_t t0 = s.pc.clock.NowUs();
  s.pc.keys.Type("hi");
  std::string caller;
  for (int i = 1; i <= 10; ++i) caller += "c" + std::to_string(i) + "\r";
  s.pc.line.Send(caller + "Q\x1B", t0 + 1 * kSecond);
  s.pc.keys.Type("!\x1B", t0 + 3 * kSecond);
  door::ChatMode();
  Screen chat = s.BeforeLastKey();
  EXPECT_EQ(RowOf(chat, 1), Padded("hi!"));
  EXPECT_EQ(AttrOf(chat, 1, 1), 0x0F);
  for (int row = 12; row <= 15; ++row) {
    EXPECT_EQ(RowOf(chat, row), Padded("c" + std::to_string(row - 5))) << row;
    EXPECT_EQ(AttrOf(chat, 1, row), 0x0B) << row;
  }
  // The caller's ESC is written like any other character.
  EXPECT_EQ(RowOf(chat, 16), Padded("Q\x1B"));
  for (int row = 17; row <= 21; ++row) EXPECT_EQ(RowOf(chat, row), Padded("")) << row;
  s.Flush();
  const std::string& sent = s.pc.line.sent;
  size_t to_caller = sent.find(door::AttrToAnsi(0x0B) + "\x1B[12;1H");
  ASSERT_NE(to_caller, std::string::npos);
  size_t back = sent.find(door::AttrToAnsi(0x0F) + "\x1B[1;3H!");
  EXPECT_NE(back, std::string::npos);
  EXPECT_GT(back, to_caller);
}

// The line sends no result code (a modem set to ATQ1): the pass's own carrier test
// ends the door, quietly and at once, as in line chat.
TEST(SplitChatRemote, CarrierLossEndsQuietlyWithZero) {
  SysopPc s(true, true);
  int64_t hangup = s.pc.clock.NowUs() + 10 * kSecond;
  s.pc.line.HangUp(hangup);
  try {
    door::ChatMode();
    FAIL() << "the chat went on without carrier";
  } catch (const pc::ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_LT(s.pc.clock.NowUs() - hangup, kSecond / 10);
  std::string screen = s.pc.ScreenText();
  EXPECT_NE(screen.find("[ Chat Mode ]"), std::string::npos);
  EXPECT_EQ(screen.find("Carrier"), std::string::npos);
}

// The drop file said no ANSI, but the caller's terminal answers the probe: the
// split screen goes on with its positioning and colours, and the setting is
// left as it was afterwards.
TEST(SplitChatRemote, ProbedAnsiTerminalGetsThePositionedSplitScreen) {
  SysopPc s(true, false);
  int64_t t0 = s.pc.clock.NowUs();
  // Late enough to be the answer to the probe, not typing drained before it.
  s.pc.line.Send("\x1B[1;1R", t0 + 2 * kSecond);
  s.pc.keys.Type("hey\x1B", t0 + 5 * kSecond);
  door::ChatMode();
  s.Flush();
  Screen chat = s.BeforeLastKey();
  EXPECT_EQ(RowOf(chat, 1), Padded("hey"));
  EXPECT_EQ(RowOf(chat, 11).substr(32, 13), "[ Chat Mode ]");
  EXPECT_EQ(AttrOf(chat, 34, 11), 0x0A);
  s.Flush();
  EXPECT_NE(s.pc.line.sent.find("\x1B[11;33H["), std::string::npos);
  EXPECT_FALSE(door::Caller.AnsiGraphics);
}

// A caller without ANSI: the probe times out and the chat runs line by line.
class LineChatTest : public ::testing::Test {
 protected:
  LineChatTest() : s_(true, false), t0_(s_.pc.clock.NowUs()) {}
  SysopPc s_;
  int64_t t0_;
};

TEST_F(LineChatTest, BothSidesInOnePassAndTheAnnouncements) {
  s_.pc.keys.Type("xy\x1B", t0_ + 5 * kSecond);
  s_.pc.line.Send("AB", t0_ + 5 * kSecond);
  door::ChatMode();
  s_.Flush();
  const std::string& sent = s_.pc.line.sent;
  size_t entered = sent.find("\r\nChat mode entered..........\r\n\r\n");
  ASSERT_NE(entered, std::string::npos);
  size_t text = sent.find("xAyB", entered);
  EXPECT_NE(text, std::string::npos) << testing::PrintToString(sent.substr(entered));
  size_t ended = sent.find("\r\nChat mode ended..........\r\n", entered);
  EXPECT_NE(ended, std::string::npos);
  EXPECT_GT(ended, text);
  // The closing repaint follows the one-second pause.
  EXPECT_NE(sent.find('\f', ended), std::string::npos);
  EXPECT_FALSE(door::InChat);
}

TEST_F(LineChatTest, EnterLeavesAnEmptyLineAndTheEdgeWrapsWords) {
  std::string words;
  while (words.size() < 90) words += "hello ";  // the 80th key is a letter
  s_.pc.keys.Type("ab\rcd", t0_ + 5 * kSecond);
  s_.pc.line.Send("\r", t0_ + 6 * kSecond);
  s_.pc.keys.Type(words + "\x1B", t0_ + 7 * kSecond);
  door::ChatMode();
  s_.Flush();
  const std::string& sent = s_.pc.line.sent;
  EXPECT_NE(sent.find("ab\r\n\r\ncd\r\n\r\nhello hello"), std::string::npos);
  // 79 characters fill the row; the word cut at the edge moves to the next.
  std::string row(words.substr(0, 79));
  size_t last_blank = row.rfind(' ');
  std::string rub;
  for (size_t i = last_blank + 1; i < 79; ++i) rub += "\b \b";
  std::string moved = " \r\n" + row.substr(last_blank + 1) + words[79];
  EXPECT_NE(sent.find(rub + moved), std::string::npos);
}

TEST_F(LineChatTest, CarrierLossEndsQuietlyWithZero) {
  s_.pc.line.HangUp(t0_ + 10 * kSecond);
  try {
    door::ChatMode();
    FAIL() << "the chat went on without carrier";
  } catch (const pc::ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  std::string screen = s_.pc.ScreenText();
  EXPECT_NE(screen.find("Chat mode entered.........."), std::string::npos);
  EXPECT_EQ(screen.find("Chat mode ended"), std::string::npos);
  EXPECT_EQ(screen.find("Carrier"), std::string::npos);
}

TEST_F(LineChatTest, StatusRowsRefreshedAfterEachMinute) {
  s_.pc.keys.Type("\x1B", t0_ + 150 * kSecond);
  door::ChatMode();
  // Draws inside the chat loop, before the closing clear at 150 s.
  std::vector<int64_t> in_loop;
  for (int64_t t : s_.draw_times)
    if (t > 4 * kSecond && t < 150 * kSecond) in_loop.push_back(t / kSecond);
  ASSERT_EQ(in_loop.size(), 2u);
  // More than 60 seconds after the chat began (the probe took three of them).
  EXPECT_EQ(in_loop[0], 61);
  EXPECT_EQ(in_loop[1], 122);
}

}  // namespace
