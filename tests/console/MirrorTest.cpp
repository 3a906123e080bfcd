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
#include "serial/Serial.h"
#include "support/Harness.h"

#ifdef KOVARI_HAVE_VTERM
#include <vterm.h>

namespace {

namespace fs = std::filesystem;

// The PC character set; the control codes as the PC shows them.
const char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// The caller's terminal speaks UTF-8: the PC's upper half is translated, the
// control codes arrive as control codes.
std::string ToCallerTerminal(const std::string& bytes) {
  std::string out;
  for (char ch : bytes) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x80)
      out += ch;
    else
      AppendUtf8(out, kCp437[c]);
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
      local += kCp437[static_cast<uint8_t>(t.CharAt(col + 1, row + 1))];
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
