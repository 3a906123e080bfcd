/*
 * Runs the door's start-up helpers against an emulated PC and reads the results back from text
 * memory, BIOS state, a port trace and the machine's working folder. A TestPc has to exist before
 * any door function is called, and ConsoleInit comes before UtilityStartup. Start-up leaves its
 * findings in globals such as ScreenSegment and HandoverText, which the tests compare. The
 * hand-over tests write a file, start up once, then look at both the text taken and what is left
 * on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door/base/LocalConsole.h"
#include "door/base/Utility.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;
using Trace = std::vector<std::pair<uint16_t, uint8_t>>;

TEST(HexWord, FourUpperCaseDigits) {
  TestPc pc;
  struct Case {
    uint16_t value;
    const char* text;
  };
  for (Case c : {Case{0, "0000"}, Case{10, "000A"}, Case{0x00AB, "00AB"}, Case{0xBEEF, "BEEF"},
                 Case{0x1000, "1000"}, Case{0xFFFF, "FFFF"}})
    EXPECT_EQ(door::HexWord(c.value), c.text);
}

TEST(WriteAt, StraightIntoTextMemoryAcrossRowsWithoutMovingTheCursor) {
  TestPc pc;
  door::ConsoleInit();
  door::DetectDisplay();
  door::GotoXY(5, 5);
  // Columns count from 1: "abc" fills columns 78 to 80 and "de" runs on into row 3. In the checks,
  // substr(77) starts at column 78.
  door::WriteAt(78, 2, 0x4E, "abcde");
  EXPECT_EQ(pc.Row(2).substr(77), "abc");
  EXPECT_EQ(pc.Row(3).substr(0, 2), "de");
  EXPECT_EQ(pc.AttrAt(1, 3), 0x4E);
  door::WriteAt(1, 10, 0x07, std::string(100, 'z'));  // only the first 80
  EXPECT_EQ(pc.Row(10), std::string(80, 'z'));
  // The 81st z would have landed here.
  EXPECT_EQ(pc.CharAt(1, 11), ' ');
  EXPECT_EQ(door::WhereX(), 5);
  EXPECT_EQ(door::WhereY(), 5);
}

struct DisplayCase {
  int mode;
  bool ega;
  uint16_t segment;
  bool colour;
  Trace writes;  // to the mode-control ports
};

TEST(UtilityStartup, DisplaySetUp) {
  for (const DisplayCase& c : {DisplayCase{3, true, 0xB800, true, {}},
                               DisplayCase{3, false, 0xB800, true, {{0x3D8, 0x29}}},
                               DisplayCase{7, false, 0xB000, false, {{0x3B8, 0x29}}},
                               DisplayCase{7, true, 0xB000, false, {}}}) {
    PcOptions o;
    o.video_mode = c.mode;
    o.ega = c.ega;
    TestPc pc(o);
    door::ConsoleInit();
    Trace trace;
    pc.m().ports.SetTrace(&trace);
    pc::Regs r;
    // INT 10h function 1003h with BL 0 selects bright backgrounds instead of blinking.
    r.ax = 0x1000 | 0x03;
    r.set_bl(0);
    pc.m().cpu.Int(0x10, r);  // blink off first where the BIOS can, to see it turned on
    door::UtilityStartup();
    // The trace is declared after pc and so destroyed before it; the machine must let go of the
    // pointer first.
    pc.m().ports.SetTrace(nullptr);
    EXPECT_EQ(door::ScreenSegment, c.segment) << c.mode << c.ega;
    EXPECT_EQ(door::DisplayIsColour, c.colour) << c.mode << c.ega;
    EXPECT_EQ(door::EgaPresent, c.ega);
    // Other ports may be written too; only the two mode-control registers are compared, in order.
    Trace mode_control;
    for (auto w : trace)
      if (w.first == 0x3D8 || w.first == 0x3B8) mode_control.push_back(w);
    EXPECT_EQ(mode_control, c.writes) << c.mode << c.ega;
    EXPECT_TRUE(pc.m().bios.blink_enabled());
    EXPECT_EQ(pc.m().bios.cursor_shape(), 0x0607);
  }
}

TEST(SetCursorShape, TheFourKinds) {
  TestPc pc;
  // The index is the kind. The high byte is the first scan line and the low byte the last, so
  // 0x0607 is a thin line at the bottom; 0x2000 sets the bit that hides the cursor.
  const uint16_t shapes[4] = {0x0007, 0x0607, 0x2000, 0x0407};
  for (int kind = 0; kind < 4; ++kind) {
    door::SetCursorShape(kind);
    EXPECT_EQ(pc.m().bios.cursor_shape(), shapes[kind]);
  }
  door::SetCursorShape(4);  // undefined: left as it is
  EXPECT_EQ(pc.m().bios.cursor_shape(), 0x0407);
}

// pc_ is built before SetUp runs, so ConsoleInit finds its machine.
class HandoverFile : public ::testing::Test {
 protected:
  void SetUp() override { door::ConsoleInit(); }
  bool Exists() { return std::filesystem::exists(pc_.cwd + "/UTILITY.GO"); }
  TestPc pc_;
};

TEST_F(HandoverFile, NoneMeansNothing) {
  door::UtilityStartup();
  EXPECT_EQ(door::HandoverText, "");
}

TEST_F(HandoverFile, FirstTwoHundredFiftyFiveCharactersWithLineEnds) {
  std::string text;
  while (text.size() < 300) text += "line of text\r\n";
  // The loop stops at 22 lines of 14 characters, 308. Cut to 300, the text is still 45 over the
  // limit, and character 255 falls inside a line.
  text.resize(300);
  pc_.WriteFile("UTILITY.GO", text);
  door::UtilityStartup();
  EXPECT_EQ(door::HandoverText, text.substr(0, 255));
  EXPECT_FALSE(Exists());
}

TEST_F(HandoverFile, CtrlZEndsTheText) {
  // The lower-case name must be found as well. The escape ends at 1A because r is no hexadecimal
  // digit.
  pc_.WriteFile("utility.go", "GO\r\n\x1Arest");
  door::UtilityStartup();
  EXPECT_EQ(door::HandoverText, "GO\r\n");
  EXPECT_FALSE(std::filesystem::exists(pc_.cwd + "/utility.go"));
}

TEST_F(HandoverFile, ReadOnlyIsReadAndDeleted) {
  pc_.WriteFile("UTILITY.GO", "locked");
  ASSERT_EQ(chmod((pc_.cwd + "/UTILITY.GO").c_str(), 0444), 0);
  door::UtilityStartup();
  EXPECT_EQ(door::HandoverText, "locked");
  EXPECT_FALSE(Exists());
}

// Links are POSIX's here: Wine, where the Windows build's tests run, makes none.
#ifndef _WIN32
// Anyone who may write the node's folder could point UTILITY.GO at a file of the
// door's user: it is read through the link, and only the link goes.
TEST_F(HandoverFile, ALinkIsReadAndOnlyTheLinkDeleted) {
  pc_.WriteFile("precious.txt", "not to be touched");
  std::string target = pc_.cwd + "/precious.txt";
  // chmod follows links: if start-up lifted the read-only mode through the link, the target would
  // no longer be 0444 at the end.
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(symlink("precious.txt", (pc_.cwd + "/UTILITY.GO").c_str()), 0);
  door::UtilityStartup();
  EXPECT_EQ(door::HandoverText, "not to be touched");
  // exists() follows links too, so with the target in place a link left behind would give true.
  EXPECT_FALSE(std::filesystem::exists(pc_.cwd + "/UTILITY.GO"));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}
#endif

TEST_F(HandoverFile, AFileFarLargerThanTheTextIsNotReadToItsEnd) {
  std::string path = pc_.cwd + "/UTILITY.GO";
  // 300 letters outnumber the 255 kept, so none of the zeros behind them can reach the text.
  pc_.WriteFile("UTILITY.GO", std::string(300, 'g'));
  // Sparse: a terabyte of zeros after; a gigabyte on Windows, whose C library's files
  // stop short of a terabyte.
#ifdef _WIN32
  std::filesystem::resize_file(path, uint64_t{1} << 30);
#else
  std::filesystem::resize_file(path, uint64_t{1} << 40);
#endif
  door::UtilityStartup();
  EXPECT_EQ(door::HandoverText, std::string(255, 'g'));
  EXPECT_FALSE(Exists());
}

}  // namespace
