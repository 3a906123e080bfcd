#include "host/terminal/FrameEncoder.h"

#include <algorithm>
#include <cstring>

#include "host/system/Cp437.h"
#include "pc/Colour.h"

namespace host {
namespace {

constexpr int kCols = pc::kTextColumns;
constexpr int kRows = pc::kTextRows;
constexpr int kRowBytes = pc::kTextRowBytes;

void AppendSgr(std::string& out, const CellLook& l) {
  out += (l.fg & 8) ? "\x1b[0;9" : "\x1b[0;3";
  out += static_cast<char>('0' + pc::PcToAnsiColour(l.fg));
  out += (l.bg & 8) ? ";10" : ";4";
  out += static_cast<char>('0' + pc::PcToAnsiColour(l.bg));
  if (l.underline) out += ";4";
  if (l.blink) out += ";5";
  out += 'm';
}

bool IsBlank(uint8_t c) {
  return c == 0 || c == ' ' || c == 0xFF;
}

char32_t Glyph(uint8_t c) {
  return c == 0 ? U' ' : Cp437ToUnicode(c);
}

void AppendNumber(std::string& out, int n) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out += buf[--len];
}

}  // namespace

CellLook LookOf(uint8_t attr, bool mono, bool blink_enabled) {
  bool blink = blink_enabled && (attr & 0x80) != 0;
  uint8_t bright_bg = !blink_enabled && (attr & 0x80) != 0 ? 8 : 0;
  if (!mono) {
    return {static_cast<uint8_t>(attr & 0x0F), static_cast<uint8_t>(((attr >> 4) & 7) | bright_bg),
            blink, false};
  }
  // The monochrome adapter has normal, bright, underlined, reverse and invisible only.
  uint8_t fg = attr & 7;
  uint8_t bg = (attr >> 4) & 7;
  if (fg == 0 && bg == 7) return {0, static_cast<uint8_t>(7 | bright_bg), blink, false};
  if (fg == 0 && bg == 0) return {0, 0, false, false};
  return {static_cast<uint8_t>(7 | (attr & 8)), 0, blink, fg == 1};
}

bool AppendCells(std::string& out, const pc::ScreenState& s, int r, int n) {
  bool mono = s.video_mode == 7;
  int attr = -1;
  for (int c = 0; c < n; ++c) {
    const uint8_t* cell = s.text + r * kRowBytes + c * 2;
    if (cell[1] != attr) {
      attr = cell[1];
      AppendSgr(out, LookOf(cell[1], mono, s.blink_enabled));
    }
    AppendUtf8(out, Glyph(cell[0]));
  }
  return n > 0;
}

std::string ScreenText(const pc::ScreenState& s, int cells, bool trim_blank_rows) {
  std::string out;
  if (s.text == nullptr) return out;
  cells = std::clamp(cells, 0, kRows * kCols);
  int full_rows = cells / kCols;
  int partial = cells % kCols;
  int rows = full_rows + (partial != 0 ? 1 : 0);
  auto used = [&](int r) {
    int n = r < full_rows ? kCols : partial;
    while (n > 0 && IsBlank(s.text[r * kRowBytes + (n - 1) * 2])) --n;
    return n;
  };
  if (trim_blank_rows) {
    while (rows > 0 && used(rows - 1) == 0) --rows;
  }
  for (int r = 0; r < rows; ++r) {
    // Reset before the line end, or the terminal paints the next line's background.
    if (AppendCells(out, s, r, used(r))) out += "\x1b[0m";
    if (r < full_rows) out += "\r\n";
  }
  out += "\x1b[0m";
  return out;
}

Glyphs Glyphs::Make(const std::function<int(char32_t)>& width) {
  Glyphs g;
  for (int c = 0; c < 256; ++c) {
    std::string u;
    char32_t glyph = Glyph(static_cast<uint8_t>(c));
    AppendUtf8(u, glyph);
    size_t i = static_cast<size_t>(c);
    g.len[i] = static_cast<uint8_t>(std::min<size_t>(u.size(), 4));
    memcpy(g.utf8[i].data(), u.data(), g.len[i]);
    g.narrow[i] = width(glyph) == 1;
  }
  return g;
}

pc::ScreenState TerminalFrame::Screen() const {
  pc::ScreenState s;
  s.text = drawn ? text.data() : nullptr;
  s.video_mode = mode;
  s.cursor_row = cursor_row;
  s.cursor_col = cursor_col;
  s.cursor_shape = cursor_shape;
  s.blink_enabled = blink;
  return s;
}

void FrameEncoder::MakeStyles(int mode, bool blink) {
  using S = TerminalStyle;
  bool mono = mode == 7;
  for (int a = 0; a < 256; ++a) {
    CellLook l = LookOf(static_cast<uint8_t>(a), mono, blink);
    S st;
    switch (caps_.depth) {
      case TerminalCaps::Depth::k16:
        st.fg = static_cast<int8_t>(pc::PcToAnsiColour(l.fg) + (l.fg & 8));
        st.bg = static_cast<int8_t>(pc::PcToAnsiColour(l.bg) + (l.bg & 8));
        break;
      case TerminalCaps::Depth::k8:
        st.fg = static_cast<int8_t>(pc::PcToAnsiColour(l.fg));
        st.bg = static_cast<int8_t>(pc::PcToAnsiColour(l.bg));
        if (l.fg & 8) st.effects |= S::kBold;
        break;
      case TerminalCaps::Depth::kNone:
        if (l.fg & 8) st.effects |= S::kBold;
        if ((l.bg & 7) != 0) st.effects |= S::kReverse;
        break;
    }
    if (l.underline) st.effects |= S::kUnderline;
    if (l.blink) st.effects |= S::kBlink;
    styles_[static_cast<size_t>(a)] = st;
  }
  styles_valid_ = true;
  styles_mode_ = mode;
  styles_blink_ = blink;
}

void FrameEncoder::SetStyle(TerminalFrame& f, const TerminalStyle& st, std::string& out) const {
  using S = TerminalStyle;
  if (f.look_known && st == f.look) return;
  // An effect goes off only with everything else.
  if (!f.look_known || (f.look.effects & ~st.effects) != 0) {
    out += caps_.sgr0;
    f.look = S{};
  }
  uint8_t on = st.effects & ~f.look.effects;
  if (on & S::kBold) out += caps_.bold;
  if (on & S::kBlink) out += caps_.blink;
  if (on & S::kUnderline) out += caps_.underline;
  if (on & S::kReverse) out += caps_.reverse;
  if (st.fg >= 0 && st.fg != f.look.fg) out += caps_.fg[static_cast<size_t>(st.fg)];
  if (st.bg >= 0 && st.bg != f.look.bg) out += caps_.bg[static_cast<size_t>(st.bg)];
  f.look = st;
  f.look_known = true;
}

void AppendCursorMove(std::string& out, const TerminalCaps& caps, int row, int col) {
  if (caps.cup) {
    caps.cup(out, row, col);
    return;
  }
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, col + 1);
  out += 'H';
}

void FrameEncoder::MoveTo(TerminalFrame& f, int row, int col, std::string& out) const {
  if (row == f.row && col == f.col) return;
  AppendCursorMove(out, caps_, row, col);
  f.row = row;
  f.col = col;
}

void FrameEncoder::PutCell(TerminalFrame& f, int row, int col, const uint8_t* cell,
                           std::string& out) const {
  if (caps_.corner_scrolls && row == f.lines - 1 && col == f.cols - 1) return;
  MoveTo(f, row, col, out);
  SetStyle(f, styles_[cell[1]], out);
  size_t g = cell[0];
  out.append(glyphs_.utf8[g].data(), glyphs_.len[g]);
  // At the right edge the terminal holds or wraps: look again before the next cell.
  if (glyphs_.narrow[g] && col + 1 < f.cols) {
    f.col = col + 1;
  } else {
    f.row = f.col = -1;
  }
}

bool FrameEncoder::DrawWindow(TerminalFrame& f, const uint8_t* text, int rows, int cols, bool full,
                              std::string& out) const {
  bool drew = false;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = text + r * kRowBytes;
    const uint8_t* old = f.text.data() + r * kRowBytes;
    if (!full && memcmp(src, old, kRowBytes) == 0) continue;
    for (int c = 0; c < cols; ++c) {
      const uint8_t* cell = src + c * 2;
      if (!full && cell[0] == old[c * 2] && cell[1] == old[c * 2 + 1]) continue;
      // A short gap in a row costs less written again than jumped over.
      if (f.row == r && f.col >= 0 && f.col < c && c - f.col <= 3) {
        for (int g = f.col; g < c; ++g) PutCell(f, r, g, src + g * 2, out);
      }
      PutCell(f, r, c, cell, out);
      drew = true;
    }
  }
  return drew;
}

bool FrameEncoder::PlaceCursor(TerminalFrame& f, int window_rows, int cols, bool dirty,
                               std::string& out) const {
  bool show = (f.cursor_shape & 0x2000) == 0 && f.cursor_row >= 0 && f.cursor_row < window_rows &&
              f.cursor_col >= 0 && f.cursor_col < cols;
  if (!show && f.cursor_shown != 0) {
    out += caps_.civis;
    f.cursor_shown = 0;
  }
  if (dirty || (show && !f.placed)) {
    if (show) MoveTo(f, f.cursor_row, f.cursor_col, out);
    f.placed = show;
  }
  return show;
}

void FrameEncoder::Encode(bool initialized, TerminalFrame& f, const FrameInput& next,
                          std::string& out) {
  const pc::ScreenState& s = next.screen;
  if (!initialized) f.Forget();
  bool full = !initialized || !f.drawn || next.lines != f.lines || next.cols != f.cols;
  if (!styles_valid_ || styles_mode_ != s.video_mode || styles_blink_ != s.blink_enabled) {
    MakeStyles(s.video_mode, s.blink_enabled);
    full = true;
  }
  if (s.cursor_row != f.cursor_row || s.cursor_col != f.cursor_col) f.placed = false;
  f.lines = next.lines;
  f.cols = next.cols;
  f.mode = s.video_mode;
  f.blink = s.blink_enabled;
  f.cursor_row = s.cursor_row;
  f.cursor_col = s.cursor_col;
  f.cursor_shape = s.cursor_shape;

  size_t start = out.size();
  int cols = std::min(kCols, next.cols);
  // Fewer than 25 rows: the window's rows as far as they go, and the status rows' one
  // row last, so that the time left and the hot keys stay in sight.
  bool squeezed = next.lines < kRows;
  int window_rows = squeezed ? std::max(0, next.lines - 1) : kRows;
  if (full) {
    // Cleared in the terminal's normal colours; every cell is drawn after it.
    out += caps_.sgr0;
    out += caps_.clear;
    f.look = TerminalStyle{};
    f.look_known = true;
    f.row = f.col = 0;
  }
  bool dirty = DrawWindow(f, s.text, window_rows, cols, full, out) || full;
  if (squeezed && next.lines > 0 && next.status != nullptr && (full || *next.status != f.status)) {
    for (int c = 0; c < cols; ++c) PutCell(f, next.lines - 1, c, next.status->data() + c * 2, out);
    f.status = *next.status;
    dirty = true;
  }
  if (s.text != f.text.data()) memcpy(f.text.data(), s.text, f.text.size());
  f.drawn = true;

  bool show = PlaceCursor(f, window_rows, cols, dirty, out);
  // Normal attributes between frames, for whatever else writes to the terminal.
  if (out.size() > start && (!f.look_known || !(f.look == TerminalStyle{}))) {
    out += caps_.sgr0;
    f.look = TerminalStyle{};
    f.look_known = true;
  }
  if (show && f.cursor_shown != 1) {
    out += caps_.cnorm;
    f.cursor_shown = 1;
  }
}

}  // namespace host
