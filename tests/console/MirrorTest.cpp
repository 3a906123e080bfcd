// The caller must see exactly what the sysop sees in rows 1-23: every screen
// file goes through the door to an independent terminal of 23 rows, which is
// then compared with the local window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/DoorOutput.h"
#include "console/LocalConsole.h"
#include "door/CallerRecord.h"
#include "host/Cp437.h"
#include "serial/Serial.h"
#include "support/Harness.h"

#ifdef KOVARI_HAVE_VTERM
#include <vterm.h>

namespace {

namespace fs = std::filesystem;

// The glyph the local screen shows for a cell (character 0 is a blank).
char32_t Glyph(uint8_t c) {
  return c == 0 ? U' ' : host::Cp437ToUnicode(c);
}

using host::AppendUtf8;

// The caller's terminal speaks UTF-8: the PC's upper half is translated, the
// control codes arrive as control codes.
std::string ToCallerTerminal(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x80)
      out += ch;
    else
      AppendUtf8(out, Glyph(c));
  }
  return out;
}

std::string RowText(const std::u32string& row) {
  std::string s;
  for (char32_t u : row) AppendUtf8(s, u);
  return s;
}

std::vector<fs::path> ScreenFiles() {
  std::vector<fs::path> files;
  for (const fs::path& dir :
       {fs::path(KOVARI_SOURCE_DIR) / "screens", fs::path(KOVARI_TESTDATA_DIR) / "ans"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (e.is_regular_file() && ext == ".ans") files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Files whose two pictures differ by the rules of the two sides, and why.
// Rows are those of the final pictures (1-23) that are allowed to differ.
struct KnownDifference {
  std::vector<int> rows;
  const char* reason;
};
//
// Most come from two rules meeting. A line keeps 255 characters, so a long line
// of art can be cut inside an escape sequence, and the line end's colour
// sequence follows the cut at once. Cut after a lone ESC: the local screen shows
// ESC ESC as one ESC glyph, a terminal drops the first ESC. Cut after ESC[ and
// digits: the local interpreter takes the next ESC as the final character of an
// unknown sequence and shows the rest ("[0;37;40m") as text, a terminal starts
// a new sequence at that ESC.
const char kCutSequence[] =
    "a line cut at 255 characters inside an escape sequence: the ESC glyph, or the rest of the "
    "line end's colour sequence as text, on the local side only";
const std::map<std::string, KnownDifference> kKnown = {
    {"bs-alove.ans",
     {{4, 8, 9, 11, 12, 13},
      "row 4: the art holds control bytes (19h, 01h, 12h) that the PC shows as glyphs and a "
      "terminal swallows; the other rows: a line cut at 255 characters inside an escape "
      "sequence"}},
    {"cl!-al02.ans", {{7, 10, 13, 14}, kCutSequence}},
    {"n-silove.ans", {{9, 10}, kCutSequence}},
    {"enigma-MMENU.ANS",
     {{1, 2, 3, 4, 5},
      "a line cut inside an escape sequence shows \"[0;37;40m\" as text past column 80, so the "
      "local window wraps and scrolls one row more than the terminal"}},
    {"enigma-test.ans",
     {{1, 2, 3, 5, 6, 7, 9, 10},
      "ESC[?33h is abandoned at the \"?\" and shows \"33h\"; ESC[2J homes the local cursor but "
      "not a VT terminal's; and the file's one LF-only line is cut at 255 characters inside an "
      "escape sequence"}},
};

struct Pictures {
  std::vector<std::u32string> local, remote;
};

Pictures ShowBothSides(const fs::path& file) {
  testsupport::PcOptions opt;
  opt.com1 = true;
  testsupport::TestPc t(opt);
  door::Window(1, 1, 80, 25);
  door::ClrScr();
  door::Window(1, 1, 80, 23);
  door::SerialOpen(1);
  door::Caller.BaudRate = 38400;
  t.WriteFile("SCREEN.ANS", testsupport::ReadWholeFile(file.string()));
  door::ShowScreenFile("SCREEN.ANS", false);

  VTerm* vt = vterm_new(23, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::string bytes = ToCallerTerminal(t.line.sent);
  vterm_input_write(vt, bytes.data(), bytes.size());

  Pictures p;
  for (int row = 0; row < 23; ++row) {
    std::u32string local, remote;
    for (int col = 0; col < 80; ++col) {
      local += Glyph(static_cast<uint8_t>(t.CharAt(col + 1, row + 1)));
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
      remote += cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    }
    p.local.push_back(local);
    p.remote.push_back(remote);
  }
  vterm_free(vt);
  return p;
}

TEST(Mirror, CallerSeesTheLocalWindow) {
  std::vector<fs::path> files = ScreenFiles();
  ASSERT_FALSE(files.empty());
  std::map<std::string, bool> seen;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    seen[name] = true;
    SCOPED_TRACE(name);
    Pictures p = ShowBothSides(file);
    auto known = kKnown.find(name);
    std::vector<int> differing;
    for (int row = 0; row < 23; ++row)
      if (p.local[row] != p.remote[row]) differing.push_back(row + 1);
    if (known == kKnown.end()) {
      for (int row : differing)
        ADD_FAILURE() << "row " << row << "\n local: " << RowText(p.local[row - 1])
                      << "\nremote: " << RowText(p.remote[row - 1]);
    } else {
      EXPECT_EQ(differing, known->second.rows) << known->second.reason;
    }
  }
  // An entry for a file that is gone would excuse nothing and explain nothing.
  if (fs::exists(fs::path(KOVARI_TESTDATA_DIR) / "ans")) {
    for (const auto& [name, why] : kKnown) EXPECT_TRUE(seen[name]) << "no such file: " << name;
  }
}
}  // namespace

#endif
