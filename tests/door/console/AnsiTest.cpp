// The local ANSI interpreter against text memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "door/base/LocalConsole.h"
#include "door/console/Ansi.h"
#include "support/Harness.h"

namespace {

using testsupport::TestPc;

// Takes off blanks only: a NUL cell at the end stays and still counts in a comparison.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The door's layout: the caller's window on rows 1-23, status rows below it
// filled with a marker that no ANSI text may touch.
void DoorScreen() {
  // The full window comes first, so that ClrScr reaches all 25 rows and row 24 can be addressed;
  // narrowed to 23 rows, neither would work.
  door::Window(1, 1, 80, 25);
  door::CurrentAttr = 0x07;
  door::ClrScr();
  door::GotoXY(1, 24);
  door::ConWrite(std::string(80, 'S'));
  // One short of the row: a character in the window's last cell would scroll the screen and move
  // the S row up to 23.
  door::ConWrite(std::string(79, 's'));
  door::Window(1, 1, 80, 23);
  // The split test reuses one machine, so a position saved by one case must be forgotten before
  // the next; "restore before save homes" depends on it.
  door::ResetAnsiState();
  door::CurrentAttr = 0x07;
}

// One input and the state it must leave. The attribute holds the foreground in its low four bits,
// the background in the next three and blink in the top one: 143 is 8Fh, blinking bright white on
// black.
struct Case {
  const char* name;
  std::string input;
  int x, y;          // cursor afterwards
  int attr;          // CurrentAttr afterwards, -1: not checked
  std::string row1;  // text of row 1, trailing blanks trimmed
};

// Stands before kCases because objects in one file are initialised in order, and the table's
// strings are built from it.
const std::string E = "\x1B";

// Each case starts at column 1, row 1 in colour 7. A move that would leave the window is dropped
// whole, not cut short: 5D in column 3 stays in column 3. Tab stops are 1, 9, 17: from column 8
// one blank is written, from column 9 eight. Strings holding a NUL are given a length, as a plain
// literal would end there. At the length limit, 250 zeros and "1;3" make 253 characters and move
// to row 1, column 3; with 251 zeros the 3 is lost, leaving an empty column, which does not move.
const std::vector<Case> kCases = {
    {"plain text", "abc", 4, 1, 7, "abc"},
    {"clear 2J homes and blanks the window", "abc" + E + "[5;5Hxy" + E + "[2J", 1, 1, 7, ""},
    {"J and 0J do nothing", "abc" + E + "[J" + E + "[0J", 4, 1, 7, "abc"},
    {"1J does nothing", "abc" + E + "[1J", 4, 1, 7, "abc"},
    {"form feed clears the window", "abc\f", 1, 1, 7, ""},
    {"m alone changes nothing", E + "[1;31m" + E + "[m", 1, 1, 0x0C, ""},
    {"0m resets to 7", E + "[1;5;44;31m" + E + "[0m", 1, 1, 0x07, ""},
    {"empty last parameter reads 0", E + "[1;m", 1, 1, 0x07, ""},
    {"empty middle parameter reads 0", E + "[1;;31m", 1, 1, 0x04, ""},
    {"blink bright white on black", E + "[0;5;1;37;40m", 1, 1, 143, ""},
    {"bright yellow on blue", E + "[0;1;33;44m", 1, 1, 30, ""},
    {"bright bit survives a foreground", E + "[1m" + E + "[31m", 1, 1, 0x0C, ""},
    {"background keeps fg, bright and blink", E + "[1;5;33m" + E + "[44m", 1, 1, 0x9E, ""},
    {"colour map green cyan magenta", E + "[32;46m", 1, 1, 0x32, ""},
    {"colour map blue on red", E + "[34;41m", 1, 1, 0x41, ""},
    {"reverse and underline ignored", E + "[0;32m" + E + "[7m" + E + "[4m", 1, 1, 0x02, ""},
    {"parameter wraps at 16 bits", E + "[65567m", 1, 1, 0x04, ""},  // 65567 = 31 mod 65536
    {"text takes the current colour", E + "[1;31mX", 2, 1, 0x0C, "X"},
    {"row and column", E + "[10;20H", 20, 10, 7, ""},
    {"row alone goes to column 1", E + "[3;3H" + E + "[10H", 1, 10, 7, ""},
    {"row and empty column does not move", E + "[3;3H" + E + "[10;H", 3, 3, 7, ""},
    {"F places like H", E + "[12;4F", 4, 12, 7, ""},
    {"bare H homes", E + "[5;5H" + E + "[H", 1, 1, 7, ""},
    {"bare F homes", E + "[5;5H" + E + "[F", 1, 1, 7, ""},
    {"row 0 is outside", E + "[3;3H" + E + "[0;5H", 3, 3, 7, ""},
    {"row 24 is outside the window", E + "[2;3H" + E + "[24;1H", 3, 2, 7, ""},
    {"column 81 is outside", E + "[2;3H" + E + "[5;81H", 3, 2, 7, ""},
    {"row wraps at 16 bits", E + "[65537;3H", 3, 1, 7, ""},
    {"up from row 1 stays", E + "[1;5H" + E + "[A", 5, 1, 7, ""},
    {"5D in column 3 stays", E + "[2;3H" + E + "[5D", 3, 2, 7, ""},
    {"300C stays", E + "[2;3H" + E + "[300C", 3, 2, 7, ""},
    {"down past the window stays", E + "[20;3H" + E + "[4B", 3, 20, 7, ""},
    {"0A moves nothing", E + "[5;5H" + E + "[0A", 5, 5, 7, ""},
    {"counted moves", E + "[5;5H" + E + "[3B" + E + "[2C" + E + "[1D", 6, 8, 7, ""},
    {"single moves", E + "[5;5H" + E + "[A" + E + "[C" + E + "[C" + E + "[B" + E + "[D", 6, 5, 7,
     ""},
    {"extra parameters ignored", E + "[5;5;9H" + E + "[2;7A", 5, 3, 7, ""},
    {"save and restore", E + "[3;7H" + E + "[s" + E + "[10;1H" + E + "[u", 7, 3, 7, ""},
    {"restore before save homes", E + "[5;5H" + E + "[u", 1, 1, 7, ""},
    {"s and u with parameters do nothing",
     E + "[3;7H" + E + "[s" + E + "[9;9H" + E + "[5s" + E + "[1u", 9, 9, 7, ""},
    {"K clears to end of row", "abcdef" + E + "[1;3H" + E + "[K", 3, 1, 7, "ab"},
    {"2K does nothing", "abcdef" + E + "[1;3H" + E + "[2K", 3, 1, 7, "abcdef"},
    {"device status request shows nothing", "ab" + E + "[6ncd", 5, 1, 7, "abcd"},
    {"private mode shows its tail", E + "[?25l", 4, 1, 7, "25l"},
    {"semicolon first shows its tail", E + "[;5H", 3, 1, 7, "5H"},
    {"ESC in introducer abandons", E + "[" + E + "[2J", 4, 1, 7, "[2J"},
    {"unknown finals swallowed whole", "a" + E + "[1;40f" + E + "[25l" + E + "[1;3Rb", 3, 1, 7,
     "ab"},
    {"private mode abandoned at the question mark", E + "[?33h", 4, 1, 7, "33h"},
    // CP437 bytes from 80h up are text, whatever the sign of char.
    {"bytes from 80h up are glyphs", "\x80\xC9\xCD\xFF", 5, 1, 7, "\x80\xC9\xCD\xFF"},
    {"ESC then a byte from 80h up shows both", E + "\xB3", 3, 1, 7, "\x1B\xB3"},
    {"a byte from 80h up abandons the introducer", E + "[\xDBx", 2, 1, 7, "x"},
    {"a byte from 80h up is a final that does nothing", E + "[5;5\xB0" + "x", 2, 1, 7, "x"},
    {"ESC x shows the ESC glyph", E + "x", 3, 1, 7, "\x1Bx"},
    {"ESC ESC keeps one pending", E + E + "[5;5H", 5, 5, 7, "\x1B"},
    {"ESC then BS is not destructive", "ab" + E + "\b", 3, 1, 7, "ab\x1B"},
    {"ESC then TAB shows its glyph", E + "\t", 3, 1, 7, "\x1B\t"},
    {"ESC then NUL shows a blank glyph", E + std::string(1, '\0') + "z", 4, 1, 7,
     std::string("\x1B\0z", 3)},
    {"BS in column 1 does nothing", "\b", 1, 1, 7, ""},
    {"BS erases left of the cursor", "abc\b", 3, 1, 7, "ab"},
    {"DEL erases like BS",
     "abc\x7F"
     "d",
     4, 1, 7, "abd"},
    {"TAB in column 1 writes eight", "\tx", 10, 1, 7, "        x"},
    {"TAB in column 8 writes one", "1234567\tx", 10, 1, 7, "1234567 x"},
    {"TAB on a stop writes eight", "12345678\tx", 18, 1, 7, "12345678        x"},
    {"NUL ignored", std::string("a\0b", 3), 3, 1, 7, "ab"},
    {"CR and LF", "abc\r\nd", 2, 2, 7, "abc"},
    {"overlong sequence drops its tail", E + "[3;3H" + E + "[" + std::string(300, '0') + "5H", 3, 3,
     7, ""},
    {"a sequence keeps 253 characters of parameters",
     E + "[5;5H" + E + "[" + std::string(250, '0') + "1;3H", 3, 1, 7, ""},
    {"the 254th is dropped", E + "[5;5H" + E + "[" + std::string(251, '0') + "1;3H", 5, 5, 7, ""},
};

// Compares everything a case can change: cursor, colour and row 1. The marker rows show whether
// anything leaked below the window, and no case may end with a sequence still pending. The text in
// how tells a failure by character from one at a certain split.
void Check(TestPc& t, const Case& c, const std::string& how) {
  SCOPED_TRACE(std::string(c.name) + " (" + how + ")");
  EXPECT_EQ(door::WhereX(), c.x);
  EXPECT_EQ(door::WhereY(), c.y);
  if (c.attr >= 0) {
    EXPECT_EQ(door::CurrentAttr, c.attr);
  }
  EXPECT_EQ(Trim(t.Row(1)), c.row1);
  EXPECT_EQ(t.Row(24), std::string(80, 'S'));
  // Column 80 of the last row was left blank by DoorScreen, so 79 markers remain after trimming.
  EXPECT_EQ(Trim(t.Row(25)), std::string(79, 's'));
  EXPECT_FALSE(door::AnsiSequenceOpen());
}

TEST(AnsiInterpreter, TableOfCasesOneCharacterAtATime) {
  for (const Case& c : kCases) {
    TestPc t;
    DoorScreen();
    for (char ch : c.input) door::AnsiPutChar(static_cast<uint8_t>(ch));
    Check(t, c, "by character");
  }
}

// Every case split at every byte into two writes: a sequence carries over.
TEST(AnsiInterpreter, TableOfCasesSplitAnywhere) {
  TestPc t;
  for (const Case& c : kCases) {
    // Both ends are included: "abc" is written as "" and "abc", "a" and "bc", "ab" and "c", "abc"
    // and "". Empty writes must therefore change nothing.
    for (size_t k = 0; k <= c.input.size(); ++k) {
      DoorScreen();
      door::AnsiPutString(c.input.substr(0, k));
      door::AnsiPutString(c.input.substr(k));
      Check(t, c, "split at " + std::to_string(k));
      // Stops at the first bad split, since the same mistake may show at many others.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(AnsiInterpreter, ClearUsesTheCurrentAttributeInsideTheWindowOnly) {
  TestPc t;
  DoorScreen();
  // 33 is colour 6, made 14 by the bright bit, and 44 is background 1: together 1Eh, which the
  // cleared cells must take.
  door::AnsiPutString("\x1B[0;1;33;44m\x1B[2J");
  EXPECT_EQ(t.AttrAt(1, 1), 0x1E);
  EXPECT_EQ(t.AttrAt(80, 23), 0x1E);
  EXPECT_EQ(t.AttrAt(80, 24), 0x07);
  EXPECT_EQ(t.Row(24), std::string(80, 'S'));
}

TEST(AnsiInterpreter, LastCellOfTheWindowScrollsTheWindowOnly) {
  TestPc t;
  DoorScreen();
  // Z fills column 80 of row 23, so the window scrolls at once: "top" leaves row 1, Z ends on row
  // 22 and the cursor waits at the start of row 23.
  door::AnsiPutString("top\x1B[23;80HZ");
  EXPECT_EQ(Trim(t.Row(1)), "");
  EXPECT_EQ(Trim(t.Row(22)), std::string(79, ' ') + "Z");
  EXPECT_EQ(door::WhereX(), 1);
  EXPECT_EQ(door::WhereY(), 23);
  EXPECT_EQ(t.Row(24), std::string(80, 'S'));
}

TEST(AnsiInterpreter, TabInTheLastColumnWrapsToTheNextRow) {
  TestPc t;
  DoorScreen();
  // The next stop after column 80 would be 81, so the tab writes a single blank, which wraps the
  // cursor before x is written.
  door::AnsiPutString("\x1B[1;80H\tx");
  EXPECT_EQ(t.CharAt(80, 1), ' ');
  EXPECT_EQ(t.CharAt(1, 2), 'x');
  EXPECT_EQ(door::WhereX(), 2);
  EXPECT_EQ(door::WhereY(), 2);
}

TEST(AnsiInterpreter, CoordinatesAreRelativeToTheWindow) {
  TestPc t;
  DoorScreen();
  // 30 columns by 6 rows. Row 2, column 3 of the window is screen column 13, row 6. A leaves the
  // cursor in column 4, which is saved; the move to row 7 is refused, so B lands right after A,
  // and the restore returns to column 4.
  door::Window(11, 5, 40, 10);
  door::AnsiPutString("\x1B[2;3HA\x1B[s\x1B[7;1HB\x1B[u\x1B[27C");
  EXPECT_EQ(t.CharAt(13, 6), 'A');
  EXPECT_EQ(t.CharAt(11, 11), ' ');  // row 7 of a 6-row window: not moved
  EXPECT_EQ(t.CharAt(14, 6), 'B');
  EXPECT_EQ(door::WhereX(), 4);  // 27 columns right would leave the 30-column window
  EXPECT_EQ(door::WhereY(), 2);
}

// The whole picture: every cell with its attribute, the cursor, the colour in force and
// the rows scrolled away.
std::string Picture(TestPc& t) {
  // 25 rows of 80 characters and 80 attribute bytes, 4000 in all. The string may hold any byte
  // value, so it serves for comparing, not for printing.
  std::string cells;
  for (int row = 1; row <= 25; ++row) {
    cells += t.Row(row);
    for (int col = 1; col <= 80; ++col) cells += static_cast<char>(t.AttrAt(col, row));
  }
  return cells + "@" + std::to_string(door::WhereX()) + "," + std::to_string(door::WhereY()) +
         " attr " + std::to_string(door::CurrentAttr) + " scrolled " +
         std::to_string(door::ScrolledRows());
}

// The bundled screens and the collected art, written whole, in pieces of the reader's
// longest (255) and in short pieces that cut sequences apart, paint what single
// characters paint.
TEST(AnsiInterpreter, ArtLandsAsItsCharactersOneByOneWould) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const fs::path& dir :
       {fs::path(KOVARI_SOURCE_DIR) / "screens", fs::path(KOVARI_TESTDATA_DIR) / "ans"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string ext = e.path().extension().string();
      // Extensions are compared in lower case, so .ANS files are taken too.
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (ext == ".ans") files.push_back(e.path());
    }
  }
  // Without this, an empty folder would let the test pass with nothing compared.
  ASSERT_GE(files.size(), 40u);
  for (const fs::path& f : files) {
    const std::string art = testsupport::ReadWholeFile(f.string());
    // Draws the file on a fresh machine and returns its picture. A piece of 0 means character by
    // character, which also keeps the loop below from standing still on a step of 0.
    auto draw = [&](size_t piece) {
      TestPc t;
      DoorScreen();
      if (piece == 0) {
        for (char c : art) door::AnsiPutChar(static_cast<uint8_t>(c));
      } else {
        for (size_t at = 0; at < art.size(); at += piece)
          door::AnsiPutString(art.substr(at, piece));
      }
      return Picture(t);
    };
    const std::string one_by_one = draw(0);
    // A sequence such as ESC[0;1;33;44m has 12 characters, so pieces of 7 are bound to cut it and
    // the interpreter must carry it over.
    for (size_t piece : {art.size(), size_t{255}, size_t{7}}) {
      SCOPED_TRACE(f.filename().string() + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(draw(piece), one_by_one);
    }
  }
}

TEST(LocalConsole, AStringLandsAsItsCharactersOneByOneWould) {
  // Runs up to the window's edge go in blocks: wraps, scrolls, controls and colour
  // must come out as from single characters.
  const std::string text = std::string(70, 'r') + "\rX\b\by\n" + std::string(45, 'q') + "\r\n" +
                           "tail" + std::string(29, 'e') + "\n\n\nlast";
  auto draw = [&](bool whole) {
    TestPc t;
    DoorScreen();
    door::Window(11, 5, 40, 10);
    // Differs from the 07 that DoorScreen left in the cells, so a cell written or scrolled in with
    // the wrong colour shows.
    door::CurrentAttr = 0x1E;
    // Picks the overload: the whole string in one call, or one byte per call.
    if (whole) {
      door::ConWrite(text);
    } else {
      for (char c : text) door::ConWrite(static_cast<uint8_t>(c));
    }
    return Picture(t);
  };
  EXPECT_EQ(draw(true), draw(false));
}

}  // namespace
