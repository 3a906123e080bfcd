// The caller must see exactly what the sysop sees in rows 1-23: every screen
// file goes through the door to an independent terminal of 23 rows, which is
// then compared with the local window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/console/Ansi.h"
#include "door/console/DoorOutput.h"
#include "door/serial/Serial.h"
#include "host/system/Cp437.h"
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
// Moves the two sides carry out by different rules: ESC[nC past the right edge leaves the
// local cursor where it is and takes a terminal's to column 80; ESC[0C moves a terminal's
// cursor by one and the local one not at all.
const char kCursorRules[] =
    "cursor moves (ESC[nC) near the right edge, which the local interpreter and a terminal "
    "carry out by different rules";
const std::map<std::string, KnownDifference> kKnown = {
    {"alpha-king-moebius-masked.ans",
     {{20, 21, 22},
      "no Ctrl-Z before its SAUCE record, so the record is shown: its binary fields are glyphs "
      "on the PC and swallowed by a terminal"}},
    {"bs-alove.ans",
     {{4},
      "the art holds control bytes (19h, 01h, 12h) that the PC shows as glyphs and a terminal "
      "swallows"}},
    {"cl!-al02.ans",
     {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
      "its 2,213-byte line fills twelve rows of 80 columns and ends in CR LF, which takes the "
      "PC one row further than a terminal, so the whole picture stands a row higher; the line "
      "also holds an ETX (03h), a glyph on the PC only"}},
    {"enigma-MATRIX.ANS", {{18, 19, 20, 21}, kCursorRules}},
    {"enigma-demo_ticker_status_bar.ans",
     {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
      "ESC[24;1H is outside the local window of 23 rows and leaves the cursor where it is; a "
      "terminal of 23 rows takes its last row, so the two scroll apart"}},
    {"enigma-test.ans",
     {{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
      "ESC[?33h is abandoned at the \"?\" and shows \"33h\"; ESC[2J homes the local cursor but "
      "not a VT terminal's, and the file's LF-only lines then run from different places"}},
};

// The caller's terminal of 23 rows (the local window's height, so both scroll alike).
std::vector<std::u32string> TerminalPicture(const std::string& sent) {
  VTerm* vt = vterm_new(23, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::string bytes = ToCallerTerminal(sent);
  vterm_input_write(vt, bytes.data(), bytes.size());
  std::vector<std::u32string> rows;
  for (int row = 0; row < 23; ++row) {
    std::u32string remote;
    for (int col = 0; col < 80; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
      remote += cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    }
    rows.push_back(remote);
  }
  vterm_free(vt);
  return rows;
}

std::vector<std::u32string> LocalPicture(const testsupport::TestPc& t) {
  std::vector<std::u32string> rows;
  for (int row = 1; row <= 23; ++row) {
    std::u32string local;
    for (int col = 1; col <= 80; ++col) local += Glyph(static_cast<uint8_t>(t.CharAt(col, row)));
    rows.push_back(local);
  }
  return rows;
}

struct Pictures {
  std::vector<std::u32string> local, remote;
};

// Through the door: ShowScreenFile to both sides. Otherwise the whole file as it is
// up to its Ctrl-Z, with the line end the door writes after the last line, straight
// into the local interpreter and the terminal: the picture nothing was taken from.
Pictures Show(const fs::path& file, bool through_door) {
  testsupport::PcOptions opt;
  opt.com1 = true;
  testsupport::TestPc t(opt);
  door::Window(1, 1, 80, 25);
  door::ClrScr();
  door::Window(1, 1, 80, 23);
  std::string data = testsupport::ReadWholeFile(file.string());
  Pictures p;
  if (through_door) {
    door::SerialOpen(1);
    door::Caller.BaudRate = 38400;
    t.WriteFile("SCREEN.ANS", data);
    door::ShowScreenFile("SCREEN.ANS", false);
    p.remote = TerminalPicture(t.line.sent);
  } else {
    data = data.substr(0, data.find('\x1A'));
    std::string lines;  // a CR alone ends a line too: the door writes CR LF for it
    for (size_t i = 0; i < data.size(); ++i) {
      lines += data[i];
      if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) lines += '\n';
    }
    if (lines.size() < 2 || lines.compare(lines.size() - 2, 2, "\r\n") != 0) lines += "\r\n";
    data = lines;
    door::AnsiPutString(data);
    p.remote = TerminalPicture(data);
  }
  p.local = LocalPicture(t);
  return p;
}

void ExpectSame(const std::vector<std::u32string>& got, const std::vector<std::u32string>& want,
                const char* side) {
  for (size_t row = 0; row < want.size(); ++row)
    if (got[row] != want[row])
      ADD_FAILURE() << side << " row " << row + 1 << "\n  door: " << RowText(got[row])
                    << "\n whole: " << RowText(want[row]);
}

TEST(Mirror, CallerSeesTheLocalWindow) {
  std::vector<fs::path> files = ScreenFiles();
  ASSERT_FALSE(files.empty());
  std::map<std::string, bool> seen;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    seen[name] = true;
    SCOPED_TRACE(name);
    Pictures p = Show(file, true);
    // Nothing of the file is lost on either side: lines of any length are shown whole.
    Pictures whole = Show(file, false);
    ExpectSame(p.local, whole.local, "local");
    ExpectSame(p.remote, whole.remote, "caller's");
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
