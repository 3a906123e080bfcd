// The sysop's screen check: the bundled screens pass, and each broken rule is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/app/Manual.h"
#include "door/app/ScreenCheck.h"
#include "support/Harness.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TestPc;

std::string Lines(int n, const std::string& text = "text") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += text + " " + std::to_string(i) + "\r\n";
  return s;
}

// An entry page of `pages` pages that keeps its first two lines of each page empty.
std::string GoodPage(int pages = 1) {
  std::string s;
  for (int p = 0; p < pages; ++p) s += "\r\n\r\n" + Lines(22);
  return s;
}

// A folder of the 41 files, each well made; the case then breaks one.
struct Board {
  TestPc pc;
  Board() {
    for (const door::ScreenUse& u : door::ManualScreens())
      pc.WriteFile(u.name, u.menu >= 0 ? "\x1b[2J\x1b[1;1H" + Lines(15) : GoodPage());
  }
  std::string Check(int* problems) { return door::CheckScreens(problems); }
};

TEST(ScreenCheck, TheBundledScreensKeepEveryRule) {
  TestPc pc;
  for (const auto& e : fs::directory_iterator(fs::path(KOVARI_SOURCE_DIR) / "screens"))
    if (e.path().extension() != ".md")
      pc.WriteFile(e.path().filename().string(), testsupport::ReadWholeFile(e.path().string()));
  int problems = -1;
  std::string report = door::CheckScreens(&problems);
  EXPECT_EQ(problems, 0) << report;
  EXPECT_NE(report.find("41 files: 41 found, 0 missing; 41 plain twins; 0 problems"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("filed.asc      72 lines  more-prompts after lines 24 48 72"),
            std::string::npos);
  EXPECT_NE(report.find("filed.ans      72 lines  more-prompts after lines 24 48 72"),
            std::string::npos)
      << report;
}

TEST(ScreenCheck, FindsEachBrokenRule) {
  const std::string col80 = std::string(79, '-') + "X";
  struct Case {
    const char* file;
    std::string bytes;  // empty: the file is removed
    const char* found;
    int problems = 1;
  } cases[] = {
      {"mainb.ans", Lines(23), "the page's end is not held: 23 lines follow"},
      {"mainb.ans", GoodPage() + Lines(3), "make it 48 lines"},
      {"mainb.ans", Lines(24), "lines 1 to 2: text scrolled away by the more-prompt after line 24",
       2},
      // A caller on 80x24 loses the first line only; the sysop's window the first two.
      {"mainb.ans", "\r\n" + Lines(23),
       "line 2: text scrolled away by the more-prompt after line 24 in the sysop's window"},
      {"mainb.ans", "\r\n\r\n" + col80 + "\r\n" + Lines(21),
       "line 3: text in column 80: the PC wraps before the line end", 2},
      {"mainb.ans", "\r\n\r\n" + std::string(120, 'w') + "\r\n" + Lines(21),
       "line 3: wider than the window's 80 columns"},
      {"main.ans", "\x1b[2J\x1b[1;1H" + Lines(21),
       "line 1: text scrolled away by the menu's prompt, so the menu is not whole in the "
       "sysop's window of 23 rows"},
      {"main.ans", "\x1b[2J\x1b[1;1H" + Lines(23),
       "lines 1 to 2: text scrolled away by the menu's prompt, so the menu is not whole on an "
       "80x24 caller's terminal",
       2},
      // Not cleared by the door: drawn from the bottom row, where the last prompt stood.
      {"message.ans", Lines(20), "line 1: text scrolled away by the menu's prompt"},
      {"maint.ans", "", "maint.ans    missing"},
      // Saved the Unix way: the door reads one long line, and that is the only fault told.
      {"mainb.ans", std::string("\n\n") + "text 3\n" + std::string(21, '\n'),
       "mainb.ans       1 line   no more-prompt\n    LF line ends: save it with CR LF\n"},
      {"main.ans", "\x1b[2J\x1b[1;1Hmenu 1\nmenu 2\n", "    LF line ends: save it with CR LF\n"},
      // An LF of art among CR LF lines is no line end to mend: it moves the cursor down.
      {"mainb.ans", "\r\n\r\n" + Lines(10) + "a\nb\r\n" + Lines(11),
       "mainb.ans      24 lines  more-prompt after line 24\n    line 3: text scrolled away"},
      // A plain twin keeps the same rules, and holds no escape.
      {"mainb.asc", Lines(23),
       "mainb.asc      23 lines  no more-prompt\n    the page's end is not held"},
      {"mainb.asc", "\r\n\r\n\x1b[1mbold\r\n" + Lines(21),
       "mainb.asc      24 lines  more-prompt after line 24\n    line 3: an escape sequence in a "
       "plain twin"},
  };
  for (const Case& c : cases) {
    Board b;
    if (c.bytes.empty())
      fs::remove(fs::path(b.pc.cwd) / c.file);
    else
      b.pc.WriteFile(c.file, c.bytes);
    int problems = 0;
    std::string report = b.Check(&problems);
    EXPECT_NE(report.find(c.found), std::string::npos) << c.file << "\n" << report;
    EXPECT_EQ(report.find("LF line ends") != std::string::npos,
              std::string(c.found).find("LF line ends") != std::string::npos)
        << report;
    EXPECT_EQ(problems, c.problems) << c.file << "\n" << report;
  }
}

TEST(ScreenCheck, AFolderOfWellMadeScreensHasNoProblems) {
  Board b;
  b.pc.WriteFile("filed.ans", GoodPage(3));
  int problems = -1;
  std::string report = b.Check(&problems);
  EXPECT_EQ(problems, 0) << report;
  EXPECT_NE(report.find("filed.ans      72 lines  more-prompts after lines 24 48 72"),
            std::string::npos);
  EXPECT_NE(report.find("file.ans       15 lines  never paged"), std::string::npos) << report;
}

}  // namespace
