/*
 * Exercises the sysop's side of the door on a simulated PC: extended keys read through
 * ReadLocalKey, the screen sent again by RepaintCallerScreen, and the round trip through DosShell.
 * Where a shell is to run, a fake program runner is registered with the simulated DOS before
 * DosShell is called. The bytes on the line, the local screen, the cursor and the directory are
 * then compared with what was there before. An end of the door arrives as a thrown pc::ProgramExit
 * carrying the exit code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "door/console/DoorOutput.h"
#include "door/console/KeyInput.h"
#include "door/sysop/Chat.h"
#include "door/sysop/LocalKeys.h"
#include "door/sysop/SysopFixture.h"

namespace {

using sysoptest::SysopPc;

struct ScanCase {
  int16_t limit;
  uint8_t scan;
  int16_t new_limit;
  std::string left;  // columns 77 to 79 of row 25
};

// 0x40 takes five minutes and 0x41 gives five, with no floor at zero: 3 becomes -2, and -2 goes
// back up to 3. The key is used up here, so ReadLocalKey returns 0.
TEST(ReadLocalKey, TimeKeysChangeOnlyTheLimitAndRefresh) {
  for (const ScanCase& c : {ScanCase{3, 0x40, -2, " -2"}, ScanCase{0, 0x40, -5, " -5"},
                            ScanCase{60, 0x41, 65, " 65"}, ScanCase{-2, 0x41, 3, "  3"}}) {
    SysopPc s(false, true);
    door::Caller.TimeLimit = c.limit;
    s.pc.keys.Extended(c.scan);
    EXPECT_EQ(door::ReadLocalKey(), 0);
    EXPECT_EQ(door::Caller.TimeLimit, c.new_limit);
    EXPECT_EQ(s.pc.Row(25).substr(76, 3), c.left) << c.limit;
  }
}

TEST(ReadLocalKey, OrdinaryKeysPassAndUnknownExtendedKeysDoNothing) {
  SysopPc s(false, true);
  s.pc.keys.Type("a\r\x1B");
  EXPECT_EQ(door::ReadLocalKey(), 'a');
  EXPECT_EQ(door::ReadLocalKey(), 13);
  EXPECT_EQ(door::ReadLocalKey(), 27);
  std::string before = s.pc.ScreenText();
  s.pc.keys.Extended(0x3B);  // F1
  EXPECT_EQ(door::ReadLocalKey(), 0);
  EXPECT_EQ(s.pc.ScreenText(), before);
  EXPECT_EQ(door::Caller.TimeLimit, 60);
}

TEST(ReadLocalKey, HomeTwiceRedrawsInFullEachTime) {
  SysopPc s(false, true);
  // Column 25 lies in a gap of both layouts, at byte 24 * 160 + 24 * 2 = 3888 of the text screen.
  // No text covers the mark, so it goes away only if the rows are cleared before drawing.
  auto mark = [&] { s.pc.m().mem.Poke(0xB800, 24 * 160 + 24 * 2, '#'); };  // column 25, row 25
  mark();
  s.pc.keys.Extended(0x47);
  EXPECT_EQ(door::ReadLocalKey(), 0);
  EXPECT_TRUE(door::StatusHelp);
  EXPECT_EQ(s.pc.Row(24).substr(1, 19), "[F6] Take 5 Minutes");
  EXPECT_EQ(s.pc.CharAt(25, 25), ' ');
  mark();
  s.pc.keys.Extended(0x47);
  EXPECT_EQ(door::ReadLocalKey(), 0);
  EXPECT_FALSE(door::StatusHelp);
  EXPECT_EQ(s.pc.Row(24).substr(1, 10), "Ann Smith ");
  EXPECT_EQ(s.pc.CharAt(25, 25), ' ');
  EXPECT_EQ(s.pc.Row(24).find("[F6]"), std::string::npos);
}

TEST(ReadLocalKey, F9EndsWithZero) {
  SysopPc s(false, true);
  s.pc.keys.Extended(0x43);
  try {
    door::ReadLocalKey();
    FAIL() << "F9 returned";
  } catch (const pc::ProgramExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(s.pc.line.sent, "");
}

// Builds the bytes a repaint of `snap` sends.
std::string ExpectedRepaint(const uint8_t* snap, bool ansi) {
  std::string out;
  uint8_t last = 0;
  for (int row = 1; row <= 23; ++row)
    for (int col = 1; col <= (row == 23 ? 78 : 80); ++col) {
      // Two bytes a cell, character then attribute. Row 23 ends at column 78, which gives 22 * 80
      // + 78 = 1838 characters.
      const uint8_t* cell = snap + ((row - 1) * 80 + col - 1) * 2;
      if (ansi && cell[1] != last) out += door::AttrToAnsi(last = cell[1]);
      out += static_cast<char>(cell[0]);
    }
  return out;
}

TEST(RepaintCallerScreen, CharactersAndOneSequencePerChange) {
  for (bool ansi : {true, false}) {
    SysopPc s(true, ansi);
    uint8_t snap[4000];
    for (int i = 0; i < 2000; ++i) {
      snap[i * 2] = static_cast<uint8_t>('A' + i % 26);
      snap[i * 2 + 1] = 0x07;
    }
    // Three coloured cells side by side cost two changes: to 0x1E at column 10 and back to 0x07 at
    // column 13. With the opening 0x07 that makes the three sequences counted below.
    for (int col = 10; col <= 12; ++col) snap[(4 * 80 + col - 1) * 2 + 1] = 0x1E;  // row 5
    snap[(22 * 80 + 78) * 2 + 1] = 0x4F;  // row 23 column 79 is never sent
    s.pc.line.sent.clear();
    door::RepaintCallerScreen(snap);
    s.Flush();
    std::string expected = ExpectedRepaint(snap, ansi);
    size_t sequences = ansi ? 2 * door::AttrToAnsi(0x07).size() + door::AttrToAnsi(0x1E).size() : 0;
    EXPECT_EQ(expected.size(), 1838 + sequences);
    EXPECT_EQ(s.pc.line.sent, expected) << ansi;
  }
}

// A command interpreter that runs `body` inside the machine and ends at once.
class FakeShell : public pc::ProgramRunner {
 public:
  explicit FakeShell(std::function<void()> body) : body_(std::move(body)) {}
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string&) override {
    this->program = program;
    this->args = args;
    // The body runs to its end inside Start, so the checks in it see the machine just as DosShell
    // prepared it for the child.
    body_();
    return true;
  }
  bool Finished() override { return true; }
  std::string program;
  std::vector<std::string> args;

 private:
  std::function<void()> body_;
};

TEST(DosShell, NonAnsiCallerGetsFormFeedPlainRepaintAndNoCursorMove) {
  SysopPc s(true, false);
  door::DoorWrite("Main menu\r\nChoice: ");
  std::string local_before = s.pc.ScreenText();
  int swaps_in_child = -1;
  std::string screen_in_child;
  FakeShell shell([&] {
    swaps_in_child = s.pc.m().rt.swap_count;
    screen_in_child = s.pc.Row(1);
    EXPECT_EQ(s.pc.AttrAt(1, 1), 0x07);
  });
  s.pc.m().dos.SetRunner(&shell);
  s.Flush();
  s.pc.line.sent.clear();
  uint8_t snap[4000];
  sysoptest::Screen now = s.Now();
  std::copy(now.begin(), now.end(), snap);

  door::DosShell();
  s.Flush();

  EXPECT_EQ(shell.program, testsupport::ShellPath());  // in the host's own form
  EXPECT_TRUE(shell.args.empty());
  EXPECT_EQ(swaps_in_child, 1);
  EXPECT_EQ(s.pc.m().rt.swap_count, 2);
  EXPECT_EQ(screen_in_child, sysoptest::Padded("Type EXIT to return to the door....."));
  EXPECT_EQ(s.pc.line.sent,
            "\r\nYour sysop has dropped to DOS.....\r\n\f" + ExpectedRepaint(snap, false) + " \b");
  // Without ANSI the cursor stays after the last repainted cell.
  EXPECT_EQ(door::WhereX(), 79);
  EXPECT_EQ(door::WhereY(), 23);
  EXPECT_EQ(s.pc.ScreenText(), local_before);
}

TEST(DosShell, AnsiCallerGetsColoursAndTheCursorBack) {
  SysopPc s(true, true);
  door::DoorSetColor(11, 1);
  door::DoorWrite("Choice: ");
  s.Flush();
  s.pc.line.sent.clear();
  door::DosShell();  // no runner: the interpreter cannot start, the door comes back at once
  s.Flush();
  const std::string& sent = s.pc.line.sent;
  // Offset 0: bright yellow on black has to come ahead of the notice, or the caller would see it
  // in the bright cyan on blue set above.
  EXPECT_EQ(sent.find("\x1B[0;1;33;40m"), 0u);
  EXPECT_NE(sent.find("Your sysop has dropped to DOS....."), std::string::npos);
  EXPECT_NE(sent.find("\x1B[2J"), std::string::npos);
  // The tail is 20 bytes: 12 for the colour, 2 for the blank and backspace, 6 for the move. Column
  // 9 follows the eight characters of the prompt.
  EXPECT_EQ(sent.substr(sent.size() - 20), "\x1B[0;1;36;44m \b\x1B[1;9H");
  EXPECT_EQ(door::CurrentAttr, 0x1B);
  EXPECT_EQ(door::WhereX(), 9);
  EXPECT_EQ(door::WhereY(), 1);
  EXPECT_EQ(s.pc.m().rt.swap_count, 2);
}

TEST(DosShell, DirectoryComesBackOrEndsWithRunError3) {
  SysopPc s(false, true);
  pc::Dos& dos = s.pc.m().dos;
  s.pc.WriteFile("WORK/keep.txt", "x");
  ASSERT_EQ(dos.ChangeDir("WORK"), pc::dos::kOk);
  std::string dir = dos.GetCurrentDir(0);
  int drive = dos.CurrentDrive();

  // Under DOS the current directory is not kept apart for the child, so DosShell has to put it
  // back itself.
  FakeShell wander([&] { EXPECT_EQ(pc::M().dos.ChangeDir("C:\\"), pc::dos::kOk); });
  dos.SetRunner(&wander);
  door::DosShell();
  EXPECT_EQ(dos.GetCurrentDir(0), dir);
  EXPECT_EQ(dos.CurrentDrive(), drive);

  FakeShell remove([&] {
    // Leaves the directory before deleting it, so that the way back into it is what fails.
    pc::M().dos.ChangeDir("C:\\");
    std::filesystem::remove_all(s.pc.cwd + "/WORK");
  });
  dos.SetRunner(&remove);
  try {
    door::DosShell();
    FAIL() << "the shell came back into a removed directory";
  } catch (const pc::ProgramExit& e) {
    EXPECT_EQ(e.code, 3);
  }
  // An exit with code 3 could also be a plain halt; the set error address marks it as a run-time
  // error.
  EXPECT_FALSE(s.pc.m().rt.error_addr.IsNull());
}

// A shell that holds the terminal for a few waits, as a real one does: what the sysop
// types meanwhile reaches the door only once it is back.
class HeldShell : public pc::ProgramRunner {
 public:
  HeldShell(testsupport::FakeKeys& keys, std::function<void()> during)
      : keys_(keys), during_(std::move(during)) {}
  bool Start(const std::string&, const std::vector<std::string>&, const std::string&) override {
    keys_.held = true;
    waits_ = 0;
    return true;
  }
  bool Finished() override {
    // The second poll runs the callback; the fifth releases the keyboard and reports the end. Keys
    // typed in the callback are thus held back for three more polls.
    if (++waits_ == 2) during_();
    keys_.held = waits_ < 5;
    return !keys_.held;
  }

 private:
  testsupport::FakeKeys& keys_;
  std::function<void()> during_;
  int waits_ = 0;
};

// The callback sends the caller's byte before it types the sysop's key, so reading 'k' first shows
// that the local keyboard goes ahead of the line.
TEST(DosShell, AKeyTypedDuringTheShellIsReadBeforeTheCallersByte) {
  SysopPc s(true, true);
  HeldShell shell(s.pc.keys, [&] {
    s.pc.line.Send("c");
    s.pc.keys.Type("k");
  });
  s.pc.m().dos.SetRunner(&shell);
  door::DosShell();
  EXPECT_EQ(door::DoorReadKey(), 'k');
  EXPECT_EQ(door::DoorReadKey(), 'c');
}

}  // namespace
