// Screen files: the line rules, and the more-prompt every 24 lines.
#include <gtest/gtest.h>

#include <string>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/console/DoorOutput.h"
#include "door/console/KeyInput.h"
#include "door/serial/Serial.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

// Rubout() and the 39-column compare in StopLeavesThePromptStanding count on this text being 38
// characters long, so new wording means changing both.
const std::string kPrompt = "<S>top, <N>onstop, <ENTER> to continue";

PcOptions WithLine() {
  PcOptions o;
  o.com1 = true;
  return o;
}

// Both ends are included: Lines(12, 24) gives 13 lines. The LF of the last one is the final byte,
// so showing the result adds no further line end.
std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// The search moves on by one character, not by the needle's length, so overlapping matches count
// too. A run of 1001 w's would hold the 1000-w needle twice, so a count of 1 there also proves
// that the run is not longer.
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// One backspace, blank, backspace for each of the prompt's 38 characters: step onto it, overwrite
// it, step back again.
std::string Rubout() {
  std::string s;
  for (int i = 0; i < 38; ++i) s += "\b \b";
  return s;
}

// A test puts a file into the PC's folder, scripts the caller through t.line, calls ShowScreenFile
// and compares t.line.sent (the caller's side) or the rows of t (the local side). Tests that build
// a TestPc of their own have to repeat the window, clock, port and speed set-up for it.
class ScreenFile : public ::testing::Test {
 protected:
  ScreenFile() : t(WithLine()) {
    // The screen is cleared while the window spans all 25 rows, because clearing works on the
    // current window; after that the window shrinks to the 23 rows the row checks below count on.
    door::Window(1, 1, 80, 25);
    door::ClrScr();
    door::Window(1, 1, 80, 23);
    door::StartOnlineClock();
    door::SerialOpen(1);
    // A speed other than 0 makes this a remote caller, so the screen goes out on the line as well
    // as to the local window.
    door::Caller.BaudRate = 38400;
  }
  // Without ANSI the modem gets exactly the lines and their CR LFs.
  std::string ShowPlain(const std::string& bytes) {
    door::Caller.AnsiGraphics = false;
    t.WriteFile("SHOW.ANS", bytes);
    // One test calls this many times on the same PC; without clearing, the output of earlier files
    // would stand in front of this one.
    t.line.sent.clear();
    // Asked for in lower case although it was written in upper case, so each use also relies on
    // the name being found in any case.
    door::ShowScreenFile("show.ans", false);
    return t.line.sent;
  }
  TestPc t;
};

// The cases fix what ends a line: CR LF, a CR alone, Ctrl-Z or the end of the file, but not an LF
// alone. In "a\r\r\n\r\nb" the first CR ends "a", the two CR LFs end two empty lines, and "b" is
// given a CR LF of its own.
TEST_F(ScreenFile, LineRules) {
  // 300 is more than one piece of 255 characters, so the line has to be joined from two; 210 + 300
  // = 510 fills exactly two pieces and must not gain an empty line at the end.
  const std::string m(300, 'm');
  struct {
    const char* name;
    // Cases with a NUL inside give the string's length explicitly, since a string built from a
    // bare literal would stop at the first NUL.
    std::string file;
    std::string shown;
  } cases[] = {
      {"CR LF lines", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"last line without an end", "a\r\nb", "a\r\nb\r\n"},
      {"empty file yields one empty line", "", "\r\n"},
      {"Ctrl-Z first yields one empty line",
       "\x1A"
       "abc\r\n",
       "\r\n"},
      {"Ctrl-Z hides the trailer", "art\r\n\x1ASAUCE00 title\r\nmore", "art\r\n"},
      {"Ctrl-Z inside a line ends it",
       "ab\x1A"
       "cd\r\n",
       "ab\r\n"},
      {"CR alone ends a line", "a\rb", "a\r\nb\r\n"},
      {"empty lines kept", "a\r\r\n\r\nb", "a\r\n\r\n\r\nb\r\n"},
      {"LF after LF-CR", "a\n\r\nb", "a\n\r\nb\r\n"},
      {"LF alone is a character", "x\ny\nz\n", "x\ny\nz\n\r\n"},
      // A long line comes out whole, with no line end where its 255-character pieces meet.
      {"300 characters whole", m + "\r\nnext\r\n", m + "\r\nnext\r\n"},
      {"exactly 255", m.substr(0, 255) + "\r\nn", m.substr(0, 255) + "\r\nn\r\n"},
      {"256, then Ctrl-Z", m.substr(0, 256) + "\x1A" + "x", m.substr(0, 256) + "\r\n"},
      {"510 at the end", m.substr(0, 210) + m, m.substr(0, 210) + m + "\r\n"},
      {"binary bytes and NULs",
       std::string("a\0\xFF\x01\x7F"
                   "b\r\n\0",
                   9),
       std::string("a\0\xFF\x01\x7F"
                   "b\r\n\0\r\n",
                   11)},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowPlain(c.file), c.shown) << c.name;
}

TEST_F(ScreenFile, LfOnlyFileIsOneLineShownWhole) {
  std::string file;
  for (int i = 0; i < 100; ++i) file += "row " + std::to_string(i) + "\n";
  EXPECT_EQ(ShowPlain(file), file + "\r\n");
}

TEST_F(ScreenFile, LineEndAcrossTheReadBlocks) {
  // With n = 16383 the CR is the last byte of a 16,384-byte block and the LF the first of the
  // next; 16384 and 16385 put the whole CR LF into the second block.
  for (size_t n : {16383u, 16384u, 16385u}) {
    std::string file = std::string(n, 'x') + "\r\nnext";
    EXPECT_EQ(ShowPlain(file), std::string(n, 'x') + "\r\nnext\r\n") << n;
  }
  // The CR ends one block, its LF starts the next.
  std::string file = "a\r\n" + std::string(16380, 'y') + "\r\nz";
  EXPECT_EQ(ShowPlain(file), file + "\r\n");
  // A short line split by the block end comes out whole.
  std::string split = std::string(16300, 'p') + "\r\n" + std::string(200, 'q') + "\r\nend";
  // The q's start at offset 16302, so 82 of them lie in the first block and 118 in the second.
  EXPECT_EQ(ShowPlain(split), split + "\r\n");
}

TEST_F(ScreenFile, AMegabyteLineStreams) {
  // The file ends in CR LF, so nothing is added and the output must equal the input byte for byte.
  std::string file = std::string(1 << 20, 'm') + "\r\nend\r\n";
  EXPECT_EQ(ShowPlain(file), file);
}

// The line holds the screen's first byte (CTS low) and the caller hangs up meanwhile:
// what is left of the file is not read, in whole lines or in a line's pieces.
TEST_F(ScreenFile, AHangUpInMidScreenLeavesTheRestUnread) {
  // The first file tests the stop between whole lines, the second the stop between the pieces of a
  // single line. In both, "end" on the local screen would show that reading went on to the last
  // bytes.
  const std::string files[] = {Lines(1, 5000) + "end\r\n", std::string(1 << 20, 'm') + "end\r\n"};
  for (const std::string& file : files) {
    TestPc fresh(WithLine());
    door::Window(1, 1, 80, 23);
    door::StartOnlineClock();
    door::SerialOpen(1);
    door::Caller.BaudRate = 38400;
    fresh.WriteFile("SHOW.ANS", file);
    fresh.line.cts = false;
    // The hang-up comes one virtual second from now, while the first byte is still held by CTS,
    // which is why nothing at all may have been sent.
    fresh.line.HangUp(fresh.clock.NowUs() + 1000000);
    door::ShowScreenFile("SHOW.ANS", false);
    std::string screen = fresh.ScreenText();
    EXPECT_EQ(screen.find("end"), std::string::npos) << screen;
    EXPECT_EQ(fresh.line.sent, "");
  }
}

// A caller without ANSI gets NAME.ASC where it stands beside NAME.ANS, found in any
// case; a caller with ANSI, or a folder without the twin, gets the screen itself.
TEST_F(ScreenFile, ACallerWithoutAnsiGetsThePlainTwin) {
  struct Case {
    bool ansi;
    const char* twin;  // the twin's file name, or nullptr
    const char* asked;
    const char* shown;
  } cases[] = {
      {false, "show.asc", "show.ans", "plain\r\n"},
      {false, "SHOW.ASC", "Show.Ans", "plain\r\n"},
      {false, "Show.aSc", "SHOW.ANS", "plain\r\n"},
      {true, "show.asc", "show.ans", "\x1b[1mcolour\r\n"},
      {false, nullptr, "show.ans", "\x1b[1mcolour\r\n"},
      {false, "show.asc", "show.txt", ""},  // only an .ANS screen has a twin
  };
  for (const Case& c : cases) {
    TestPc fresh(WithLine());
    door::Window(1, 1, 80, 23);
    door::StartOnlineClock();
    door::SerialOpen(1);
    door::Caller.BaudRate = 38400;
    door::Caller.AnsiGraphics = c.ansi;
    fresh.WriteFile("SHOW.ANS", "\x1b[1mcolour\r\n");
    if (c.twin) fresh.WriteFile(c.twin, "plain\r\n");
    fresh.line.sent.clear();
    door::ShowScreenFile(c.asked, false);
    door::Delay(100);
    std::string sent = fresh.line.sent;
    // With ANSI a colour sequence follows the text, so the output is cut there and the lost CR LF
    // put back. If the sequence were missing, find() would give npos, nothing would be cut, and
    // the extra CR LF would make the compare fail.
    if (c.ansi) sent = sent.substr(0, sent.find("\x1b[0;37;40m")) + "\r\n";
    EXPECT_EQ(sent, c.shown) << c.asked << " " << (c.twin ? c.twin : "-");
  }
}

TEST_F(ScreenFile, MissingFileOrFolderShowsNothing) {
  std::string before = t.ScreenText();
  door::ShowScreenFile("NOSUCH.ANS", true);
  // Writing a file below it makes FOLDER a directory, so the name exists but is no file that could
  // be shown.
  t.WriteFile("FOLDER/inner.txt", "x");
  door::ShowScreenFile("FOLDER", true);
  EXPECT_EQ(t.line.sent, "");
  EXPECT_EQ(t.ScreenText(), before);
}

TEST_F(ScreenFile, LocalWindowShowsTheLines) {
  t.WriteFile("SHOW.ANS", "\x1B[0;1;33;44mhello\r\nworld\r\n\x1A\x1B[2Jtrailer");
  door::ShowScreenFile("SHOW.ANS", false);
  EXPECT_EQ(t.Row(1).substr(0, 6), "hello ");
  // Yellow on blue in PC order: ANSI background 4 is PC colour 1 (10h), ANSI foreground 3 is PC
  // colour 6, and bold adds 8, giving 1Eh.
  EXPECT_EQ(t.AttrAt(1, 1), 0x1E);
  EXPECT_EQ(t.Row(2).substr(0, 6), "world ");
  EXPECT_EQ(door::WhereY(), 3);
  // The trailer's ESC[2J would have wiped the two lines checked above, so the bytes behind Ctrl-Z
  // must not reach the interpreter either.
  EXPECT_EQ(t.ScreenText().find("trailer"), std::string::npos);
}

struct PageCase {
  int lines;
  std::string keys;
  size_t prompts;
  int shown;  // lines of the file sent
};

TEST_F(ScreenFile, MorePromptEvery24Lines) {
  const PageCase cases[] = {
      {23, "", 0, 23},  {24, "\r", 1, 24},  {25, "\r", 1, 25},  {48, "\r\r", 2, 48},
      {48, "s", 1, 24}, {48, "xqS", 1, 24}, {100, "n", 1, 100}, {100, "zN", 1, 100},
  };
  for (const PageCase& c : cases) {
    TestPc fresh(WithLine());
    door::Window(1, 1, 80, 23);
    door::StartOnlineClock();
    door::SerialOpen(1);
    door::Caller.BaudRate = 38400;
    fresh.WriteFile("PAGED.ANS", Lines(1, c.lines));
    // The answers are sent before the screen starts and wait until a prompt reads them.
    fresh.line.Send(c.keys);
    door::ShowScreenFile("PAGED.ANS", true);
    const std::string& sent = fresh.line.sent;
    SCOPED_TRACE(std::to_string(c.lines) + " lines, keys " + c.keys);
    EXPECT_EQ(Count(sent, kPrompt), c.prompts);
    EXPECT_EQ(Count(sent, "line "), static_cast<size_t>(c.shown));
    // The ESC behind the number marks its end, so a longer number that begins with the same digits
    // cannot match.
    EXPECT_NE(sent.find("line " + std::to_string(c.shown) + "\x1B"), std::string::npos);
    // Every prompt that was answered with N or ENTER is rubbed out.
    size_t stops = Count(c.keys, "s") + Count(c.keys, "S");
    EXPECT_EQ(Count(sent, Rubout()), c.prompts - stops);
  }
}

TEST_F(ScreenFile, PromptIsWhiteOnBlackAndTheColourComesBack) {
  t.WriteFile("PAGED.ANS", "\x1B[0;5;1;32;44m" + Lines(1, 24));
  t.line.Send("\r");
  door::ShowScreenFile("PAGED.ANS", true);
  const std::string& sent = t.line.sent;
  // The file's colour is restored before the rub-out, so the blanks that replace the prompt are
  // written in that colour.
  std::string around = "\x1B[0;1;37;40m" + kPrompt + "\x1B[0;5;1;32;44m" + Rubout();
  // The size is compared first because the subtraction is unsigned and would wrap if less had been
  // sent than is expected.
  EXPECT_TRUE(sent.size() >= around.size() &&
              sent.compare(sent.size() - around.size(), around.size(), around) == 0);
  // Blink 80h, blue background 10h, bright 08h and green 02h add up to 9Ah.
  EXPECT_EQ(door::CurrentAttr, 0x9A);
  // Rubbed out where it stood, the cursor back at its start.
  EXPECT_EQ(door::WhereX(), 1);
  // 24 line ends in a window of 23 rows scroll it, which leaves the cursor on the bottom row; the
  // prompt was written and rubbed out there.
  EXPECT_EQ(door::WhereY(), 23);
  EXPECT_EQ(t.Row(23), std::string(80, ' '));
}

TEST_F(ScreenFile, StopLeavesThePromptStanding) {
  t.WriteFile("PAGED.ANS", Lines(1, 30));
  t.line.Send("S");
  door::ShowScreenFile("PAGED.ANS", true);
  door::DoorWrite("X");
  // 38 columns of prompt and then the X: after S the cursor stays right behind the prompt and
  // nothing is erased.
  EXPECT_EQ(t.Row(23).substr(0, 39), kPrompt + "X");
  EXPECT_EQ(t.line.sent.find("line 25"), std::string::npos);
}

TEST_F(ScreenFile, EnterIsTheCrAloneAndTheLfWaitsForTheNextReader) {
  t.WriteFile("PAGED.ANS", Lines(1, 24));
  t.line.Send("\r\n");
  door::ShowScreenFile("PAGED.ANS", true);
  EXPECT_EQ(door::DoorReadKey(), '\n');
}

TEST_F(ScreenFile, NonStopLastsForOneCallOnly) {
  t.WriteFile("PAGED.ANS", Lines(1, 30));
  // N answers the prompt of the first call; the CR is left over for the second call, whose prompt
  // shows that the non-stop choice was forgotten.
  t.line.Send("n\r");
  door::ShowScreenFile("PAGED.ANS", true);
  EXPECT_EQ(Count(t.line.sent, kPrompt), 1u);
  t.line.sent.clear();
  door::ShowScreenFile("PAGED.ANS", true);
  EXPECT_EQ(Count(t.line.sent, kPrompt), 1u);
  EXPECT_EQ(Count(t.line.sent, "line "), 30u);
}

TEST_F(ScreenFile, ALongLineIsOneLineForTheMorePrompt) {
  // 10 short lines, the long one and 13 more make 24. The 1000 characters fill 12.5 screen rows,
  // so a count of rows instead of lines would bring the prompt too early.
  std::string file = Lines(1, 10) + std::string(1000, 'w') + "\r\n" + Lines(12, 24) + "after\r\n";
  t.WriteFile("PAGED.ANS", file);
  t.line.Send("S");
  door::ShowScreenFile("PAGED.ANS", true);
  const std::string& sent = t.line.sent;
  size_t prompt = sent.find(kPrompt);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_NE(sent.rfind("line 24", prompt), std::string::npos);
  EXPECT_EQ(sent.find("after"), std::string::npos);
  EXPECT_EQ(Count(sent, std::string(1000, 'w')), 1u);
}

TEST_F(ScreenFile, UnpagedFileNeverPrompts) {
  t.WriteFile("LONG.ANS", Lines(1, 100));
  door::ShowScreenFile("LONG.ANS", false);
  EXPECT_EQ(Count(t.line.sent, kPrompt), 0u);
  EXPECT_EQ(Count(t.line.sent, "line "), 100u);
}

}  // namespace
