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

// A cell's character and attribute together, for comparing.
uint16_t CellAt(const uint8_t* row, int c) {
  uint16_t v;
  memcpy(&v, row + c * 2, sizeof v);
  return v;
}

// The digits of n (at least 1) at p; returns the end.
char* WriteNumber(char* p, int n) {
  char digits[10];
  int len = 0;
  auto v = static_cast<unsigned>(n);
  do {
    digits[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (len > 0) *p++ = digits[--len];
  return p;
}

// ESC [ row ; col H, counted from 1, the move of a terminal without a string of its own.
constexpr size_t kMoveBytes = 24;
size_t WriteCursorMove(char (&buf)[kMoveBytes], int row, int col) {
  char* p = buf;
  *p++ = '\x1b';
  *p++ = '[';
  p = WriteNumber(p, row + 1);
  *p++ = ';';
  p = WriteNumber(p, col + 1);
  *p++ = 'H';
  return static_cast<size_t>(p - buf);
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

// The frame as it is built: its small pieces gathered in a buffer on the stack, so a
// cell costs a store or two and the frame's string grows a block at a time.
class FrameSink {
 public:
  static constexpr size_t kSize = 512;

  explicit FrameSink(std::string& out) : out_(out) {}
  FrameSink(const FrameSink&) = delete;
  FrameSink& operator=(const FrameSink&) = delete;

  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Put(const char* s, size_t len) {
    if (len > kSize - n_) {
      PutPast(s, len);
      return;
    }
    memcpy(buf_ + n_, s, len);
    n_ += len;
  }
  // Room for n bytes (at most the buffer's size) written at the pointer returned, then
  // kept up to `to` by Done.
  char* Room(size_t n) {
    if (kSize - n_ < n) Flush();
    return buf_ + n_;
  }
  void Done(const char* to) { n_ = static_cast<size_t>(to - buf_); }
  // The string itself, for what appends to it directly.
  std::string& Direct() {
    Flush();
    return out_;
  }
  size_t Size() const { return out_.size() + n_; }
  void Flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }

 private:
  // What does not fit in the room left: the block goes first, and a piece longer than
  // a block goes to the string by itself.
  [[gnu::noinline]] void PutPast(const char* s, size_t len) {
    Flush();
    if (len > kSize) {
      out_.append(s, len);
    } else {
      memcpy(buf_, s, len);
      n_ = len;
    }
  }

  std::string& out_;
  size_t n_ = 0;
  char buf_[kSize];
};

void FrameEncoder::SetStyle(TerminalFrame& f, const TerminalStyle& st, FrameSink& out) const {
  using S = TerminalStyle;
  if (f.look_known && st == f.look) return;
  // An effect goes off only with everything else.
  if (!f.look_known || (f.look.effects & ~st.effects) != 0) {
    out.Put(caps_.sgr0);
    f.look = S{};
  }
  uint8_t on = st.effects & ~f.look.effects;
  if (on & S::kBold) out.Put(caps_.bold);
  if (on & S::kBlink) out.Put(caps_.blink);
  if (on & S::kUnderline) out.Put(caps_.underline);
  if (on & S::kReverse) out.Put(caps_.reverse);
  if (st.fg >= 0 && st.fg != f.look.fg) out.Put(caps_.fg[static_cast<size_t>(st.fg)]);
  if (st.bg >= 0 && st.bg != f.look.bg) out.Put(caps_.bg[static_cast<size_t>(st.bg)]);
  f.look = st;
  f.look_known = true;
}

void AppendCursorMove(std::string& out, const TerminalCaps& caps, int row, int col) {
  if (caps.cup) {
    caps.cup(out, row, col);
    return;
  }
  char buf[kMoveBytes];
  out.append(buf, WriteCursorMove(buf, row, col));
}

void FrameEncoder::PutCursorMove(int row, int col, FrameSink& out) const {
  if (caps_.cup) {
    caps_.cup(out.Direct(), row, col);
    return;
  }
  char buf[kMoveBytes];
  out.Put(buf, WriteCursorMove(buf, row, col));
}

void FrameEncoder::MoveTo(TerminalFrame& f, int row, int col, FrameSink& out) const {
  if (row == f.row && col == f.col) return;
  PutCursorMove(row, col, out);
  f.row = row;
  f.col = col;
}

bool FrameEncoder::DrawRow(TerminalFrame& f, int row, const uint8_t* src, const uint8_t* old,
                           int cols, int& attr, FrameSink& out) const {
  const int width = f.cols;
  // A terminal that scrolls at its corner never gets the last cell.
  const int end = caps_.corner_scrolls && row == f.lines - 1 && width <= cols ? width - 1 : cols;
  // The terminal's cursor column while on this row (-1 when elsewhere or not known) and
  // the attribute it draws in, kept here while the row is drawn.
  int at = f.row == row ? f.col : -1;
  int look = attr;
  // The glyphs go straight into room for a whole row of them, taken again after each
  // colour or cursor move, so that a cell is a copy and no check.
  constexpr size_t kRowGlyphs = kCols * 4;
  static_assert(kRowGlyphs <= FrameSink::kSize);
  char* w = out.Room(kRowGlyphs);
  auto put = [&](int c) {
    uint8_t ch = src[c * 2];
    uint8_t a = src[c * 2 + 1];
    if (a != look) {
      out.Done(w);
      SetStyle(f, styles_[a], out);
      w = out.Room(kRowGlyphs);
      look = a;
    }
    memcpy(w, glyphs_.utf8[ch].data(), 4);
    w += glyphs_.len[ch];
    // At the right edge the terminal holds or wraps: the edge is dealt with below.
    at = glyphs_.narrow[ch] ? c + 1 : -1;
  };
  auto move = [&](int c) {
    out.Done(w);
    PutCursorMove(row, c, out);
    w = out.Room(kRowGlyphs);
  };
  bool drew = false;
  for (int c = 0;; ++c) {
    if (old != nullptr) {
      while (c < end && CellAt(src, c) == CellAt(old, c)) ++c;
    }
    if (c >= end) break;
    drew = true;
    if (c != at) {
      // A short gap in a row costs less written again than jumped over.
      if (at >= 0 && at < c && c - at <= 3) {
        for (int g = at; g < c; ++g) {
          if (g != at) move(g);
          put(g);
        }
      }
      if (c != at) move(c);
    }
    put(c);
    // The changed cells after it in the same colour, the cursor moving on: glyphs alone.
    while (at == c + 1 && c + 1 < end) {
      const uint8_t* next = src + (c + 1) * 2;
      if (next[1] != look || (old != nullptr && CellAt(src, c + 1) == CellAt(old, c + 1))) break;
      ++c;
      uint8_t ch = next[0];  // read once: the copy may alias it
      memcpy(w, glyphs_.utf8[ch].data(), 4);
      w += glyphs_.len[ch];
      at = glyphs_.narrow[ch] ? c + 1 : -1;
    }
  }
  out.Done(w);
  attr = look;
  if (drew) {
    // Past the terminal's last column its cursor holds or wraps: not known.
    if (at >= width) at = -1;
    f.row = at >= 0 ? row : -1;
    f.col = at;
  }
  return drew;
}

bool FrameEncoder::PlaceCursor(TerminalFrame& f, int window_rows, int cols, bool dirty,
                               FrameSink& out) const {
  bool show = (f.cursor_shape & 0x2000) == 0 && f.cursor_row >= 0 && f.cursor_row < window_rows &&
              f.cursor_col >= 0 && f.cursor_col < cols;
  if (!show && f.cursor_shown != 0) {
    out.Put(caps_.civis);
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

  FrameSink sink(out);
  size_t start = sink.Size();
  int cols = std::min(kCols, next.cols);
  // Fewer than 25 rows: the window's rows as far as they go, and the status rows' one
  // row last, so that the time left and the hot keys stay in sight.
  bool squeezed = next.lines < kRows;
  int window_rows = squeezed ? std::max(0, next.lines - 1) : kRows;
  if (full) {
    // Cleared in the terminal's normal colours; every cell is drawn after it.
    sink.Put(caps_.sgr0);
    sink.Put(caps_.clear);
    f.look = TerminalStyle{};
    f.look_known = true;
    f.row = f.col = 0;
  }
  int attr = -1;
  bool dirty = full;
  for (int r = 0; r < window_rows; ++r) {
    const uint8_t* src = s.text + r * kRowBytes;
    const uint8_t* old = f.text.data() + r * kRowBytes;
    if (!full && memcmp(src, old, kRowBytes) == 0) continue;
    if (DrawRow(f, r, src, full ? nullptr : old, cols, attr, sink)) dirty = true;
  }
  if (squeezed && next.lines > 0 && next.status != nullptr && (full || *next.status != f.status)) {
    DrawRow(f, next.lines - 1, next.status->data(), nullptr, cols, attr, sink);
    f.status = *next.status;
    dirty = true;
  }
  if (s.text != f.text.data()) memcpy(f.text.data(), s.text, f.text.size());
  f.drawn = true;

  bool show = PlaceCursor(f, window_rows, cols, dirty, sink);
  // Normal attributes between frames, for whatever else writes to the terminal.
  if (sink.Size() > start && (!f.look_known || !(f.look == TerminalStyle{}))) {
    sink.Put(caps_.sgr0);
    f.look = TerminalStyle{};
    f.look_known = true;
  }
  if (show && f.cursor_shown != 1) {
    sink.Put(caps_.cnorm);
    f.cursor_shown = 1;
  }
  sink.Flush();
}

}  // namespace host
