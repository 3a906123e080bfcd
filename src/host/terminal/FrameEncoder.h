// The frames the sysop's terminal is drawn with, apart from the terminal itself: what
// it shows and what the PC's screen holds now give the bytes that take it there, in the
// strings of its terminfo entry. No I/O.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pc/HostInterfaces.h"
#include "pc/Memory.h"

namespace host {

class FrameSink;

// What the terminal can do: the strings of its entry, padding taken out.
struct TerminalCaps {
  enum class Depth : uint8_t { kNone, k8, k16 };
  Depth depth = Depth::kNone;
  std::array<std::string, 16> fg, bg;  // each colour the depth has
  std::string sgr0 = "\x1b[m", bold, blink, underline, reverse;
  std::string clear = "\x1b[H\x1b[2J", civis, cnorm;
  // Cursor addressing, row and column from 0; unset: ESC [ row ; col H, counted from 1.
  std::function<void(std::string& out, int row, int col)> cup;
  bool corner_scrolls = false;  // writing the bottom-right cell scrolls the terminal
};

// The UTF-8 of each PC character, and whether the terminal moves one column on for it.
struct Glyphs {
  std::array<std::array<char, 4>, 256> utf8{};
  std::array<uint8_t, 256> len{};
  std::array<bool, 256> narrow{};
  // `width`: the columns the terminal gives a character.
  static Glyphs Make(const std::function<int(char32_t)>& width);
};

// How a cell looks on the terminal: effects and colour numbers (-1: none sent).
struct TerminalStyle {
  static constexpr uint8_t kBold = 1, kBlink = 2, kUnderline = 4, kReverse = 8;
  uint8_t effects = 0;
  int8_t fg = -1;
  int8_t bg = -1;
  bool operator==(const TerminalStyle&) const = default;
};

// The row that a terminal of fewer than 25 rows shows for both status rows.
using StatusRowCells = std::array<uint8_t, pc::kTextRowBytes>;

// What the terminal shows once a frame is written, kept for the next frame.
struct TerminalFrame {
  // The PC's screen as drawn, on a terminal of `lines` by `cols`.
  std::array<uint8_t, pc::kTextBytes> text{};
  bool drawn = false;
  int lines = 0;
  int cols = 0;
  int mode = 3;
  bool blink = true;
  int cursor_row = 0;
  int cursor_col = 0;
  uint16_t cursor_shape = 0x0607;
  StatusRowCells status{};  // a short terminal's last row, as drawn
  // The terminal's own state after it.
  TerminalStyle look;
  bool look_known = false;
  int row = -1;  // the terminal's cursor, -1 when not known
  int col = -1;
  int cursor_shown = -1;  // civis or cnorm last sent, -1 unknown
  bool placed = false;    // the terminal's cursor stands on the PC's

  // The screen as drawn, to draw again; text null before the first frame.
  pc::ScreenState Screen() const;
  // Nothing of the terminal's own state is known any more (it was used meanwhile).
  void Forget() {
    look_known = false;
    row = col = -1;
    cursor_shown = -1;
    placed = false;
  }
};

// The PC's screen as the next frame shows it, on a terminal of `lines` by `cols`.
struct FrameInput {
  pc::ScreenState screen;
  int lines = pc::kTextRows;
  int cols = pc::kTextColumns;
  // On a terminal of fewer than 25 rows, its last row in place of the two status rows.
  const StatusRowCells* status = nullptr;
};

class FrameEncoder {
 public:
  FrameEncoder() = default;
  explicit FrameEncoder(TerminalCaps caps) : caps_(std::move(caps)) {}
  void SetGlyphs(const Glyphs& g) { glyphs_ = g; }

  // Appends to `out` the bytes that take the terminal from `last` to `next` and makes
  // `last` what it shows then: only what changed, or, when `initialized` is false, the
  // size or the colours changed, all of it after a clear. The cursor goes where the
  // PC's is, hidden when its shape hides it or it lies off the terminal.
  void Encode(bool initialized, TerminalFrame& last, const FrameInput& next, std::string& out);

  const TerminalCaps& caps() const { return caps_; }

 private:
  void MakeStyles(int mode, bool blink);
  void SetStyle(TerminalFrame& f, const TerminalStyle& st, FrameSink& out) const;
  void MoveTo(TerminalFrame& f, int row, int col, FrameSink& out) const;
  void PutCursorMove(int row, int col, FrameSink& out) const;
  // The cells of one row that differ from `old` (all when it is null); `attr` is the
  // attribute byte whose look the terminal has, -1 when not known. True when any was drawn.
  bool DrawRow(TerminalFrame& f, int row, const uint8_t* src, const uint8_t* old, int cols,
               int& attr, FrameSink& out) const;
  // The cursor after the cells; true when it is to be seen.
  bool PlaceCursor(TerminalFrame& f, int window_rows, int cols, bool dirty, FrameSink& out) const;

  TerminalCaps caps_;
  Glyphs glyphs_;
  std::array<TerminalStyle, 256> styles_{};
  bool styles_valid_ = false;
  int styles_mode_ = -1;
  bool styles_blink_ = true;
};

// The terminal's cursor to row and column (from 0), as `caps` moves it.
void AppendCursorMove(std::string& out, const TerminalCaps& caps, int row, int col);

// How one attribute byte looks: PC colour numbers 0..15 and the two effects.
struct CellLook {
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool blink = false;
  bool underline = false;
};
CellLook LookOf(uint8_t attr, bool mono, bool blink_enabled);

// Screen cells [0, cells) as UTF-8 text with SGR colours, what the terminal keeps once
// the display has let go of it: each row without its trailing blanks, a partial last
// row without a line end, and (trim_blank_rows) no blank rows at the end.
std::string ScreenText(const pc::ScreenState& s, int cells, bool trim_blank_rows);
// The first n cells of screen row r with their colours; false when n is 0.
bool AppendCells(std::string& out, const pc::ScreenState& s, int r, int n);

}  // namespace host
