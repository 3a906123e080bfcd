#include "door/app/ScreenCheck.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "door/app/Manual.h"
#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/console/Ansi.h"
#include "door/console/DoorOutput.h"
#include "door/console/ScreenFile.h"

namespace door {

namespace {

constexpr int kLinesPerPage = 24;
constexpr int kSysopRows = 23;   // the local window
constexpr int kCallerRows = 24;  // the smallest terminal a caller reads on

// One line as it was drawn in a window: the rows its text stands in, counted from
// the first row the window showed (so that a row scrolled away can be told).
struct DrawnLine {
  int last_row = 0;  // 0: no text
  bool reaches_80 = false;
  bool wraps = false;
  bool escape = false;  // no place in a plain twin
};

// A rule broken in a window of `rows` rows (0: on every screen).
struct Fault {
  std::string what;
  int rows = 0;
};

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

class Check {
 public:
  Check(const ScreenUse& use, std::vector<Fault>& problems) : use_(use), problems_(problems) {}

  // Shows the file in a window of `rows` rows as the door does, with its prompts.
  // Returns the number of lines, or -1 when the file cannot be opened.
  int Run(int rows) {
    ScreenReader file(use_.name);
    if (!file.IsOpen()) return -1;
    rows_ = rows;
    if (rows == kSysopRows) lone_lfs_ = 0;
    ResetAnsiState();
    CurrentAttr = 0x07;
    Window(1, 1, 80, 25);
    ClrScr();
    Window(1, 1, 80, rows);
    // Only a cleared screen starts at the top: any other starts after a prompt.
    if (!use_.cleared_before) GotoXY(1, rows);
    base_ = ScrolledRows();
    std::vector<DrawnLine> drawn;
    std::string piece;
    int page_start = 0;
    for (;;) {
      DrawnLine line;
      bool end;
      do {
        end = file.ReadPiece(piece);
        for (char ch : piece) Put(static_cast<uint8_t>(ch), line);
        if (rows == kSysopRows)
          lone_lfs_ += static_cast<int>(std::count(piece.begin(), piece.end(), '\n'));
      } while (!end);
      DoorWriteLn();
      drawn.push_back(line);
      int n = static_cast<int>(drawn.size());
      if (use_.paged && n % kLinesPerPage == 0) {
        Held(drawn, page_start, n, "the more-prompt after line " + std::to_string(n));
        page_start = n;
        DoorWrite(MorePromptText());
        std::string rubout;
        for (size_t i = 0; i < MorePromptText().size(); ++i) rubout += "\b \b";
        DoorWrite(rubout);
      }
      if (file.AtEnd()) break;
    }
    if (use_.menu >= 0) {
      WriteMenuTail(use_.menu);
      Held(drawn, 0, static_cast<int>(drawn.size()), "the menu's prompt, so the menu is not whole");
    }
    if (rows == kSysopRows) lines_ = drawn;
    return static_cast<int>(drawn.size());
  }

  const std::vector<DrawnLine>& lines() const { return lines_; }
  // More LFs without a CR than lines: the file was saved the Unix way, and the door
  // reads it as one long line.
  bool LfLineEnds() const { return lone_lfs_ > 0 && lone_lfs_ >= static_cast<int>(lines_.size()); }

 private:
  // Through the door's own interpreter; what it did tells what the character was.
  void Put(uint8_t c, DrawnLine& line) {
    if (c == 27) line.escape = true;
    bool plain = !AnsiSequenceOpen() && c != 27;
    int y = WhereY();
    uint32_t before = ScrolledRows();
    AnsiPutChar(c);
    if (!plain) return;
    bool down = WhereY() > y || ScrolledRows() > before;
    if (c > ' ' && c != 0xFF) {  // text that must be read
      if (line.reaches_80) line.wraps = true;
      line.last_row = std::max(line.last_row, y + static_cast<int>(before - base_));
    }
    // Anything but a line feed that takes the cursor down was drawn in column 80.
    if (down && c != 10) line.reaches_80 = true;
  }

  // Every line of [from, to) that holds text still stands in the window.
  void Held(const std::vector<DrawnLine>& drawn, int from, int to, const std::string& when) {
    int gone = static_cast<int>(ScrolledRows() - base_);
    int first = -1, last = -1;
    for (int n = from; n < to; ++n) {
      if (drawn[n].last_row == 0 || drawn[n].last_row > gone) continue;
      if (first < 0) first = n + 1;
      last = n + 1;
    }
    if (first < 0) return;
    std::string lines = first == last
                            ? "line " + std::to_string(first)
                            : "lines " + std::to_string(first) + " to " + std::to_string(last);
    problems_.push_back({lines + ": text scrolled away by " + when, rows_});
  }

  const ScreenUse& use_;
  std::vector<Fault>& problems_;
  std::vector<DrawnLine> lines_;
  int rows_ = 0;
  uint32_t base_ = 0;
  int lone_lfs_ = 0;  // in the sysop's window's run
};

std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

std::string CheckScreens(int* problems) {
  ResetAllModules();
  ConsoleInit();
  std::string out;
  int found = 0, broken = 0;
  const size_t screens = ManualScreens().size();
  // Each screen, and after it its plain twin where there is one.
  std::vector<ScreenUse> uses;
  std::vector<bool> is_twin;
  int twins = 0;
  for (const ScreenUse& use : ManualScreens()) {
    uses.push_back(use);
    is_twin.push_back(false);
    ScreenUse twin = use;
    twin.name = PlainTwinName(use.name);
    if (!ScreenReader(twin.name).IsOpen()) continue;
    uses.push_back(twin);
    is_twin.push_back(true);
    ++twins;
  }
  Caller.BaudRate = 0;  // everything stays on the local screen
  Caller.AnsiGraphics = true;
  for (size_t u = 0; u < uses.size(); ++u) {
    const ScreenUse& use = uses[u];
    std::vector<Fault> found_faults;
    Check check(use, found_faults);
    int lines = check.Run(kSysopRows);
    std::string row = Pad(use.name, 13);
    if (lines < 0) {
      out += row + "missing: the door shows nothing for it\n";
      ++broken;
      continue;
    }
    if (!is_twin[u]) ++found;
    check.Run(kCallerRows);
    // A fault found on both heights is told once.
    std::vector<std::string> faults;
    for (const Fault& f : found_faults) {
      bool both = false;
      for (const Fault& g : found_faults) both = both || (g.what == f.what && g.rows != f.rows);
      if (both && f.rows == kCallerRows) continue;
      const char* where = both                   ? " in the sysop's window and on an 80x24 caller"
                          : f.rows == kSysopRows ? " in the sysop's window of 23 rows"
                                                 : " on an 80x24 caller's terminal";
      faults.push_back(f.what + where);
    }
    char count[16];
    std::snprintf(count, sizeof count, "%4d", lines);
    row += std::string(count) + (lines == 1 ? " line   " : " lines  ");
    if (!use.paged) {
      row += "never paged";
    } else if (lines < kLinesPerPage) {
      row += "no more-prompt";
    } else {
      row += lines < 2 * kLinesPerPage ? "more-prompt after line" : "more-prompts after lines";
      for (int n = kLinesPerPage; n <= lines; n += kLinesPerPage) row += " " + std::to_string(n);
    }
    out += row + "\n";
    const std::vector<DrawnLine>& drawn = check.lines();
    for (size_t n = 0; n < drawn.size(); ++n) {
      std::string at = "line " + std::to_string(n + 1) + ": ";
      if (drawn[n].wraps)
        faults.push_back(at + "wider than the window's 80 columns: it wraps");
      else if (drawn[n].reaches_80)
        faults.push_back(at +
                         "text in column 80: the PC wraps before the line end, so the row "
                         "takes two rows on the sysop's screen and one on a caller's");
    }
    if (use.menu < 0 && use.paged && lines % kLinesPerPage != 0) {
      int tail = lines % kLinesPerPage;
      faults.push_back("the page's end is not held: " +
                       Plural(tail, "line follows", "lines follow") + " the last more-prompt" +
                       (lines < kLinesPerPage ? std::string(" (there is none)") : std::string()) +
                       ", and the menu that comes next wipes " + (tail == 1 ? "it" : "them") +
                       " at once; make it " +
                       std::to_string((lines / kLinesPerPage + 1) * kLinesPerPage) + " lines");
    }
    for (size_t n = 0; is_twin[u] && n < drawn.size(); ++n)
      if (drawn[n].escape)
        faults.push_back("line " + std::to_string(n + 1) +
                         ": an escape sequence in a plain twin, whose caller has no ANSI");
    // What follows from one long line is no fault of its own.
    if (check.LfLineEnds()) faults = {"LF line ends: save it with CR LF"};
    for (const std::string& f : faults) out += "    " + f + "\n";
    broken += static_cast<int>(faults.size());
  }
  out += std::to_string(screens) + " files: " + std::to_string(found) + " found, " +
         Plural(static_cast<int>(screens) - found, "missing", "missing") + "; " +
         (twins > 0 ? Plural(twins, "plain twin", "plain twins") + "; " : std::string()) +
         Plural(broken, "problem", "problems") + "\n";
  if (problems) *problems = broken;
  return out;
}

}  // namespace door
