#include "host/terminal/TerminalDisplay.h"

#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <vector>

#include "host/system/Cp437.h"
#include "host/terminal/Console.h"
#include "pc/Colour.h"

namespace host {
namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kRowBytes = kCols * 2;
constexpr int kWindowRows = 23;  // the caller's window; the status rows follow
// Undoes the caller's window as the terminal's scroll region.
constexpr const char* kLeaveOwnScreen = "\x1b[r";

int TermColour(uint8_t colour) {
  return pc::PcToAnsiColour(colour) + (colour & 8);
}

// How one attribute byte looks: PC colour numbers 0..15 and the two effects.
struct Look {
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool blink = false;
  bool underline = false;
};

Look LookOf(uint8_t attr, bool mono, bool blink_enabled) {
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

void AppendSgr(std::string& out, const Look& l) {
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

// The first n cells of screen row r with their colours; false when n is 0.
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

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t r = write(fd, s.data() + off, s.size() - off);
    if (r > 0) {
      off += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// Glyphs are Unicode, so the C library must know UTF-8 (for their widths) whatever the
// environment says; a daemon that starts the door often leaves the locale at "C".
void UseUtf8Locale() {
  auto utf8 = [] {
    const char* cs = nl_langinfo(CODESET);
    return cs != nullptr && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "utf8") == 0);
  };
  if (utf8()) return;
  if (setlocale(LC_CTYPE, "") != nullptr && utf8()) return;
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) setlocale(LC_CTYPE, "C.utf8");
}

// A run of cells of one status row: a fact such as "Time Left : 53".
struct Field {
  std::vector<std::array<uint8_t, 2>> cells;
  bool keep = false;  // never shortened
};

// The fields of one status row: texts set apart by four blanks or more, with every
// run of blanks inside a field made one blank.
std::vector<Field> StatusFields(const uint8_t* row, bool keep_all) {
  std::vector<Field> out;
  int c = 0;
  while (c < kCols) {
    while (c < kCols && IsBlank(row[c * 2])) ++c;
    if (c == kCols) break;
    Field f;
    int blanks = 0;
    for (; c < kCols; ++c) {
      const uint8_t* cell = row + c * 2;
      if (IsBlank(cell[0])) {
        if (++blanks == 4) break;
        continue;
      }
      if (blanks > 0) f.cells.push_back({' ', cell[1]});
      blanks = 0;
      f.cells.push_back({cell[0], cell[1]});
    }
    uint8_t last = f.cells.back()[0];
    f.keep = keep_all || (last >= '0' && last <= '9');
    out.push_back(std::move(f));
  }
  return out;
}

// The hot keys as they fit one row of 80 together: each stays whole, key and label,
// some labels in a shorter form.
constexpr struct {
  const char* full;
  const char* brief;
} kBriefHotKeys[] = {
    {"[F6] Take 5 Minutes", "[F6] Take 5 Min"},
    {"[ALT]+[D] Drop To DOS", "[ALT]+[D] Drop To DOS"},
    {"[F9] Quit Door", "[F9] Quit"},
    {"[F7] Give 5 Minutes", "[F7] Give 5 Min"},
    {"[F10] Chat Mode", "[F10] Chat"},
};

void UseBriefHotKeys(std::vector<Field>& fields) {
  for (Field& f : fields) {
    std::string text;
    for (const auto& cell : f.cells) text += static_cast<char>(cell[0]);
    for (const auto& k : kBriefHotKeys) {
      if (text != k.full) continue;
      uint8_t attr = f.cells.front()[1];
      f.cells.clear();
      for (const char* p = k.brief; *p != 0; ++p)
        f.cells.push_back({static_cast<uint8_t>(*p), attr});
      f.keep = true;
    }
  }
}

// Both status rows in one row of `cols` cells, for a terminal that has no row 25,
// their texts set apart by a bar: the bottom row's (the time left, the hot keys) and
// every count whole, the other texts of the top row made to fit.
std::array<uint8_t, kRowBytes> OneStatusRow(const uint8_t* text, int cols) {
  const uint8_t* top = text + 23 * kRowBytes;
  const uint8_t* bottom = text + 24 * kRowBytes;
  std::vector<Field> fields = StatusFields(top, false);
  for (Field& f : StatusFields(bottom, true)) fields.push_back(std::move(f));
  auto width = [&] {
    size_t w = fields.empty() ? 0 : fields.size() - 1;
    for (const Field& f : fields) w += f.cells.size();
    return w;
  };
  if (width() > static_cast<size_t>(cols)) UseBriefHotKeys(fields);
  // The longest text gives way first: shortened when eight characters of it remain,
  // else left out (on the caller layout that is the door's title, then the name).
  while (width() > static_cast<size_t>(cols)) {
    Field* longest = nullptr;
    for (Field& f : fields)
      if (!f.keep && (!longest || f.cells.size() > longest->cells.size())) longest = &f;
    if (!longest) break;
    size_t excess = width() - static_cast<size_t>(cols);
    if (longest->cells.size() >= excess + 8) {
      longest->cells.resize(longest->cells.size() - excess);
      while (longest->cells.back()[0] == ' ') longest->cells.pop_back();
    } else {
      fields.erase(fields.begin() + (longest - fields.data()));
    }
  }
  std::array<uint8_t, kRowBytes> row{};
  uint8_t attr = bottom[1];
  for (int c = 0; c < kCols; ++c) row[c * 2] = ' ', row[c * 2 + 1] = attr;
  int at = 0;
  for (size_t i = 0; i < fields.size() && at < kCols; ++i) {
    if (i > 0) row[at * 2] = 0xB3, row[at * 2 + 1] = attr, ++at;  // │
    for (const auto& cell : fields[i].cells) {
      if (at == kCols) break;
      row[at * 2] = cell[0];
      row[at * 2 + 1] = cell[1];
      ++at;
    }
  }
  return row;
}

volatile sig_atomic_t g_resized = 0;

// The signal also cuts the machine's wait short, so the keys look soon.
void OnWinch(int) {
  g_resized = 1;
}

int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void CatchWinch() {
  struct sigaction old {};
  if (sigaction(SIGWINCH, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction sa {};
  sa.sa_handler = OnWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
}

// What RestoreConsole needs, prepared beforehand: it may run in a signal handler.
struct Emergency {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  termios saved{};
  char seq[192] = {};
  size_t len = 0;
};
Emergency g_emergency;

// A terminal string as the terminal takes it: padding is for tputs, not for the terminal.
void AppendPadless(std::string& out, const char* s) {
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return;
  for (const char* p = s; *p != 0; ++p) {
    if (p[0] == '$' && p[1] == '<') {  // padding is for tputs, not for the terminal
      if (const char* e = strchr(p, '>')) {
        p = e;
        continue;
      }
    }
    out += *p;
  }
}

void AppendCap(std::string& out, const char* name) {
  AppendPadless(out, tigetstr(name));
}

std::string Cap(const char* name) {
  std::string out;
  AppendCap(out, name);
  return out;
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

void Arm(int fd, const termios& saved, const std::string& seq) {
  g_emergency.armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_emergency.fd = fd;
  g_emergency.saved = saved;
  g_emergency.len = std::min(seq.size(), sizeof g_emergency.seq);
  memcpy(g_emergency.seq, seq.data(), g_emergency.len);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_emergency.armed = 1;
}

void Disarm(int fd) {
  if (g_emergency.fd == fd) g_emergency.armed = 0;
}

// A stop signal gives the terminal back first, as the shell expects of a program on its
// terminal; the door takes it again when it goes on.
volatile sig_atomic_t g_terminal_fd = -1;  // the display that has its terminal now
volatile sig_atomic_t g_stopped = 0;

void OnStop(int) {
  int err = errno;
  if (g_terminal_fd >= 0 && g_emergency.armed && g_emergency.fd == g_terminal_fd) {
    RestoreConsole();
    g_stopped = 1;
  }
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued.
  signal(SIGTSTP, OnStop);
  errno = err;
}

void CatchStop() {
  struct sigaction old {};
  if (sigaction(SIGTSTP, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) return;
  signal(SIGTSTP, OnStop);
}

// The terminal's entry, read once: it tells the unknown terminal from a known one
// too. Null when the terminal database has no such type.
TERMINAL* ReadEntry(const std::string& type, int fd) {
  int err = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(type.c_str(), fd, &err) != 0) {
    set_curterm(saved);
    return nullptr;
  }
  return set_curterm(saved);
}

// One string of the entry with its parameters, as the terminal takes it.
void AppendParam(std::string& out, const char* cap, int a, int b) {
  if (cap != nullptr && cap != reinterpret_cast<const char*>(-1))
    AppendPadless(out, tiparm(cap, a, b));
}

}  // namespace

void RestoreConsole() {
  Emergency& e = g_emergency;
  if (!e.armed) return;
  e.armed = 0;
  if (e.len > 0) {
    ssize_t r = write(e.fd, e.seq, e.len);
    (void)r;
  }
  tcsetattr(e.fd, TCSANOW, &e.saved);
}

ConsoleTty::~ConsoleTty() {
  if (fd >= 0) close(fd);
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

std::unique_ptr<TerminalDisplay> TerminalDisplay::Open(std::shared_ptr<ConsoleTty> tty,
                                                       std::string* error) {
  auto fail = [error](std::string msg) {
    if (error != nullptr) *error = std::move(msg);
    return std::unique_ptr<TerminalDisplay>();
  };
  int fd = tty->fd;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return fail(std::string("not a terminal: ") + strerror(errno));

  CatchWinch();
  CatchStop();
  const char* env_term = getenv("TERM");
  std::string type = env_term != nullptr && *env_term != 0 ? env_term : "xterm";
  TERMINAL* entry = ReadEntry(type, fd);
  if (entry == nullptr) return fail("unknown terminal type " + type);

  std::unique_ptr<TerminalDisplay> d(new TerminalDisplay());
  d->tty_ = std::move(tty);
  d->term_ = entry;
  d->saved_ = saved;

  // Reads must return at once without O_NONBLOCK, which a shell on the same terminal
  // would inherit; bytes must pass untouched so that UTF-8 and Ctrl keys arrive. The
  // frames move the cursor themselves: no line end becomes CR LF.
  termios t = saved;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT |
                                      PARMRK | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  t.c_lflag |= NOFLSH;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  d->raw_ = t;
  // Until the first frame takes the terminal's screen there is only the mode to undo.
  Arm(fd, saved, std::string());
  d->ProgramMode();
  g_terminal_fd = fd;

  d->LoadCapabilities();
  // The frames need only the strings copied out of the entry: the entry itself, which
  // libtinfo holds twice (its old and its extended form, about 14 kB), goes back now.
  d->ReleaseEntry();
  d->CheckSize();
  d->tty_->watch = [raw = d.get()] { raw->Watch(); };
  d->restore_seq_ = d->sgr0_ + d->cnorm_ + d->rmcup_;
  return d;
}

TerminalDisplay::~TerminalDisplay() {
  Close(pc::ScreenState{});
  ReleaseEntry();
}

void TerminalDisplay::ReleaseEntry() {
  if (term_ == nullptr) return;
  TERMINAL* saved = set_curterm(term_);
  del_curterm(term_);
  if (saved != term_) set_curterm(saved);
  term_ = nullptr;
}

constexpr uint8_t kBold = 1, kBlink = 2, kUnderline = 4, kReverse = 8;

void TerminalDisplay::LoadCapabilities() {
  TERMINAL* saved = set_curterm(term_);
  int colours = tigetnum("colors");
  const char* setaf = tigetstr("setaf");
  const char* setab = tigetstr("setab");
  bool can = setaf != nullptr && setaf != reinterpret_cast<const char*>(-1) && setab != nullptr &&
             setab != reinterpret_cast<const char*>(-1);
  int n = !can ? 0 : (colours >= 16 ? 16 : (colours >= 8 ? 8 : 0));
  depth_ = n == 16 ? Depth::k16 : (n == 8 ? Depth::k8 : Depth::kNone);
  for (int c = 0; c < n; ++c) {
    AppendPadless(fg_seq_[static_cast<size_t>(c)], tiparm(setaf, c));
    AppendPadless(bg_seq_[static_cast<size_t>(c)], tiparm(setab, c));
  }
  sgr0_ = Cap("sgr0");
  if (sgr0_.empty()) sgr0_ = "\x1b[m";
  bold_ = Cap("bold");
  blink_on_ = Cap("blink");
  underline_ = Cap("smul");
  reverse_ = Cap("rev");
  clear_ = Cap("clear");
  if (clear_.empty()) clear_ = "\x1b[H\x1b[2J";
  const char* cup = tigetstr("cup");
  if (cup != nullptr && cup != reinterpret_cast<const char*>(-1)) cup_ = cup;
  ansi_cup_ = cup_.empty() || cup_ == "\x1b[%i%p1%d;%p2%dH";
  // Without the pending wrap of most terminals, the last cell moves the screen up.
  corner_scrolls_ = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  const char* csr = tigetstr("csr");
  if (csr != nullptr && csr != reinterpret_cast<const char*>(-1)) csr_ = csr;
  smcup_ = Cap("smcup");
  rmcup_ = Cap("rmcup");
  civis_ = Cap("civis");
  cnorm_ = Cap("cnorm");
  bell_ = Cap("bel");
  if (bell_.empty()) bell_ = Cap("flash");
  keypad_off_ = Cap("rmkx");
  // After the screen and its scroll region: no attributes, no insert mode, wrapping on.
  init_ = sgr0_;
  AppendCap(init_, "rmir");
  if (tigetflag("am") > 0) AppendCap(init_, "smam");
  lines_ = std::max(1, tigetnum("lines"));
  cols_ = std::max(1, tigetnum("cols"));
  set_curterm(saved);
}

void TerminalDisplay::LoadGlyphs() {
  // The widths come from the C library, which needs a UTF-8 locale for them.
  UseUtf8Locale();
  for (int c = 0; c < 256; ++c) {
    std::string u;
    char32_t g = Glyph(static_cast<uint8_t>(c));
    AppendUtf8(u, g);
    size_t i = static_cast<size_t>(c);
    glyph_len_[i] = static_cast<uint8_t>(std::min<size_t>(u.size(), 4));
    memcpy(glyph_[i].data(), u.data(), glyph_len_[i]);
    narrow_[i] = wcwidth(static_cast<wchar_t>(g)) == 1;
  }
  frame_out_.reserve(16384);
  glyphs_loaded_ = true;
}

void TerminalDisplay::MakeStyles() {
  bool mono = mode_ == 7;
  for (int a = 0; a < 256; ++a) {
    Look l = LookOf(static_cast<uint8_t>(a), mono, blink_);
    Style st;
    switch (depth_) {
      case Depth::k16:
        st.fg = static_cast<int8_t>(TermColour(l.fg));
        st.bg = static_cast<int8_t>(TermColour(l.bg));
        break;
      case Depth::k8:
        st.fg = static_cast<int8_t>(pc::PcToAnsiColour(l.fg));
        st.bg = static_cast<int8_t>(pc::PcToAnsiColour(l.bg));
        if (l.fg & 8) st.effects |= kBold;
        break;
      case Depth::kNone:
        if (l.fg & 8) st.effects |= kBold;
        if ((l.bg & 7) != 0) st.effects |= kReverse;
        break;
    }
    if (l.underline) st.effects |= kUnderline;
    if (l.blink) st.effects |= kBlink;
    styles_[static_cast<size_t>(a)] = st;
  }
  styles_valid_ = true;
  styles_mode_ = mode_;
  styles_blink_ = blink_;
}

void TerminalDisplay::SetStyle(const Style& st) {
  if (look_known_ && st == look_) return;
  // An effect goes off only with everything else.
  if (!look_known_ || (look_.effects & ~st.effects) != 0) {
    frame_out_ += sgr0_;
    look_ = Style{};
  }
  uint8_t on = st.effects & ~look_.effects;
  if (on & kBold) frame_out_ += bold_;
  if (on & kBlink) frame_out_ += blink_on_;
  if (on & kUnderline) frame_out_ += underline_;
  if (on & kReverse) frame_out_ += reverse_;
  if (st.fg >= 0 && st.fg != look_.fg) frame_out_ += fg_seq_[static_cast<size_t>(st.fg)];
  if (st.bg >= 0 && st.bg != look_.bg) frame_out_ += bg_seq_[static_cast<size_t>(st.bg)];
  look_ = st;
  look_known_ = true;
}

void TerminalDisplay::MoveTo(int row, int col) {
  if (row == term_row_ && col == term_col_) return;
  if (ansi_cup_) {
    frame_out_ += "\x1b[";
    AppendNumber(frame_out_, row + 1);
    frame_out_ += ';';
    AppendNumber(frame_out_, col + 1);
    frame_out_ += 'H';
  } else {
    AppendPadless(frame_out_, tiparm(cup_.c_str(), row, col));
  }
  term_row_ = row;
  term_col_ = col;
}

void TerminalDisplay::PutCell(int row, int col, const uint8_t* cell) {
  if (corner_scrolls_ && row == lines_ - 1 && col == cols_ - 1) return;
  MoveTo(row, col);
  SetStyle(styles_[cell[1]]);
  size_t g = cell[0];
  frame_out_.append(glyph_[g].data(), glyph_len_[g]);
  // At the right edge the terminal holds or wraps: look again before the next cell.
  if (narrow_[g] && col + 1 < cols_) {
    term_col_ = col + 1;
  } else {
    term_row_ = term_col_ = -1;
  }
}

pc::ScreenState TerminalDisplay::Last() const {
  pc::ScreenState s;
  s.text = have_frame_ ? frame_.data() : nullptr;
  s.video_mode = mode_;
  s.cursor_row = cursor_row_;
  s.cursor_col = cursor_col_;
  s.cursor_shape = shape_;
  s.blink_enabled = blink_;
  return s;
}

bool TerminalDisplay::CheckSize() {
  winsize ws{};
  if (ioctl(tty_->fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  if (ws.ws_row == lines_ && ws.ws_col == cols_) return false;
  lines_ = ws.ws_row;
  cols_ = ws.ws_col;
  full_redraw_ = true;
  return true;
}

void TerminalDisplay::ProgramMode() {
  tcsetattr(tty_->fd, TCSANOW, &raw_);
}

bool TerminalDisplay::AfterStop() {
  if (!g_stopped) return false;
  g_stopped = 0;
  taken_ = false;
  ProgramMode();
  Arm(tty_->fd, saved_, std::string());
  return true;
}

void TerminalDisplay::TakeScreen() {
  if (!glyphs_loaded_) LoadGlyphs();
  frame_out_ += smcup_;
  AppendParam(frame_out_, csr_.empty() ? nullptr : csr_.c_str(), 0, lines_ - 1);
  frame_out_ += init_;
  frame_out_ += keypad_off_;
  taken_ = true;
  full_redraw_ = true;
  cursor_shown_ = -1;
  look_known_ = false;
  term_row_ = term_col_ = -1;
  Arm(tty_->fd, saved_, restore_seq_);
}

void TerminalDisplay::GiveBackScreen() {
  if (!taken_) return;
  taken_ = false;
  // The cursor at the bottom left and visible, then the terminal's own screen.
  std::string out = sgr0_;
  if (ansi_cup_) {
    out += "\x1b[" + std::to_string(lines_) + ";1H";
  } else {
    AppendParam(out, cup_.c_str(), lines_ - 1, 0);
  }
  if (cursor_shown_ != 1) out += cnorm_;
  cursor_shown_ = -1;
  out += rmcup_;
  out += '\r';
  out += keypad_off_;
  WriteAll(tty_->fd, out);
}

void TerminalDisplay::Watch() {
  if (closed_ || tty_->suspended || tty_->gone) return;
  if (AfterStop() && have_frame_) {
    Draw(frame_.data(), true);
    return;
  }
  if (!have_frame_) return;
  // A terminal that is not ours to control sends no SIGWINCH: look now and then.
  int64_t now = MonotonicUs();
  if (!g_resized && now - size_checked_us_ < 250'000) return;
  g_resized = 0;
  size_checked_us_ = now;
  if (CheckSize()) Draw(frame_.data(), true);
}

void TerminalDisplay::Render(const pc::ScreenState& s) {
  if (closed_ || tty_->suspended || tty_->gone || s.text == nullptr) return;
  bool moved = s.cursor_row != cursor_row_ || s.cursor_col != cursor_col_;
  mode_ = s.video_mode;
  blink_ = s.blink_enabled;
  cursor_row_ = s.cursor_row;
  cursor_col_ = s.cursor_col;
  shape_ = s.cursor_shape;
  if (moved) placed_ = false;
  Draw(s.text, false);
}

void TerminalDisplay::Draw(const uint8_t* text, bool full) {
  // A frame that comes before the keys' poll after a stop takes the terminal again.
  if (AfterStop()) full = true;
  CheckSize();
  if (!styles_valid_ || styles_mode_ != mode_ || styles_blink_ != blink_) {
    MakeStyles();
    full = true;
  }
  full = full || full_redraw_ || !have_frame_;
  frame_out_.clear();
  if (!taken_) TakeScreen();
  full = full || full_redraw_;
  int rows = std::min(kRows, lines_);
  int cols = std::min(kCols, cols_);
  // Fewer than 25 rows: the window's rows as far as they go, and both status rows'
  // facts in the last row, so that the time left and the hot keys stay in sight.
  bool squeezed = lines_ < kRows;
  int window_rows = squeezed ? std::max(0, lines_ - 1) : rows;
  if (full) {
    // Cleared in the terminal's normal colours; every cell is drawn after it.
    frame_out_ += sgr0_;
    frame_out_ += clear_;
    look_ = Style{};
    look_known_ = true;
    term_row_ = term_col_ = 0;
  }
  bool dirty = full;
  for (int r = 0; r < window_rows; ++r) {
    const uint8_t* src = text + r * kRowBytes;
    const uint8_t* old = frame_.data() + r * kRowBytes;
    if (!full && memcmp(src, old, kRowBytes) == 0) continue;
    for (int c = 0; c < cols; ++c) {
      const uint8_t* cell = src + c * 2;
      if (!full && cell[0] == old[c * 2] && cell[1] == old[c * 2 + 1]) continue;
      // A short gap in a row costs less written again than jumped over.
      if (term_row_ == r && term_col_ >= 0 && term_col_ < c && c - term_col_ <= 3) {
        for (int g = term_col_; g < c; ++g) PutCell(r, g, src + g * 2);
      }
      PutCell(r, c, cell);
      dirty = true;
    }
  }
  const int status = (kRows - 2) * kRowBytes;
  if (squeezed && lines_ > 0 &&
      (full || memcmp(text + status, frame_.data() + status, 2 * kRowBytes) != 0)) {
    std::array<uint8_t, kRowBytes> row = OneStatusRow(text, cols);
    for (int c = 0; c < cols; ++c) PutCell(lines_ - 1, c, row.data() + c * 2);
    dirty = true;
  }
  if (text != frame_.data()) memcpy(frame_.data(), text, frame_.size());
  have_frame_ = true;
  full_redraw_ = false;

  bool show = (shape_ & 0x2000) == 0 && cursor_row_ >= 0 && cursor_row_ < window_rows &&
              cursor_col_ >= 0 && cursor_col_ < cols;
  if (!show && cursor_shown_ != 0) {
    frame_out_ += civis_;
    cursor_shown_ = 0;
  }
  if (dirty || (show && !placed_)) {
    if (show) MoveTo(cursor_row_, cursor_col_);
    placed_ = show;
  }
  // Normal attributes between frames, for whatever else writes to the terminal.
  if (!frame_out_.empty() && (!look_known_ || !(look_ == Style{}))) {
    frame_out_ += sgr0_;
    look_ = Style{};
    look_known_ = true;
  }
  if (show && cursor_shown_ != 1) {
    frame_out_ += cnorm_;
    cursor_shown_ = 1;
  }
  // The whole frame in one write.
  if (!frame_out_.empty()) WriteAll(tty_->fd, frame_out_);
}

void TerminalDisplay::Beep() {
  if (closed_ || tty_->suspended || tty_->gone) return;
  WriteAll(tty_->fd, bell_);
}

void TerminalDisplay::Suspend() {
  if (closed_ || tty_->suspended) return;
  GiveBackScreen();
  if (g_terminal_fd == tty_->fd) g_terminal_fd = -1;
  tcsetattr(tty_->fd, TCSADRAIN, &saved_);
  Disarm(tty_->fd);
  tty_->suspended = true;
  if (!have_frame_) return;
  int row = std::clamp(cursor_row_, 0, kRows - 1);
  int col = std::clamp(cursor_col_, 0, kCols - 1);
  std::string out = smcup_;
  if (out.empty() || lines_ < kRows) {
    // The program starts where the door's cursor is, below what the door wrote.
    WriteAll(tty_->fd, ScreenText(Last(), row * kCols + col, false));
    return;
  }
  // The program runs on the door's own screen, so the terminal's screen that the door
  // gives back at its end stays as it was; it scrolls within the caller's window, and
  // the status rows stay below it.
  pc::ScreenState last = Last();
  out += "\x1b[H\x1b[2J" + ScreenText(last, kWindowRows * kCols, false);
  for (int r = kWindowRows; r < kRows; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    if (AppendCells(out, last, r, kCols)) out += "\x1b[0m";
  }
  out += "\x1b[1;" + std::to_string(kWindowRows) + "r";
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  WriteAll(tty_->fd, out);
  own_screen_ = true;
  Arm(tty_->fd, saved_, kLeaveOwnScreen + restore_seq_);
}

void TerminalDisplay::LeaveOwnScreen() {
  if (!own_screen_) return;
  own_screen_ = false;
  WriteAll(tty_->fd, kLeaveOwnScreen + rmcup_);
}

void TerminalDisplay::Resume() {
  if (closed_ || !tty_->suspended) return;
  // Back to the terminal's own screen first: entering the door's again saves the cursor
  // that the door's end must find.
  LeaveOwnScreen();
  tty_->suspended = false;
  ProgramMode();
  g_terminal_fd = tty_->fd;
  placed_ = false;
  if (have_frame_) {
    Draw(frame_.data(), true);
  } else {
    Arm(tty_->fd, saved_, std::string());
  }
}

void TerminalDisplay::Redraw() {
  if (closed_ || tty_->suspended) return;
  if (!AfterStop()) ProgramMode();
  cursor_shown_ = -1;
  placed_ = false;
  if (have_frame_) Draw(frame_.data(), true);
}

void TerminalDisplay::Close(const pc::ScreenState& s) {
  if (closed_) return;
  closed_ = true;
  tty_->watch = nullptr;
  pc::ScreenState last = s.text != nullptr ? s : Last();
  if (!tty_->suspended) GiveBackScreen();
  if (g_terminal_fd == tty_->fd) g_terminal_fd = -1;
  LeaveOwnScreen();
  tcsetattr(tty_->fd, TCSADRAIN, &saved_);
  Disarm(tty_->fd);
  // The terminal is back on its own screen; start-up errors and the report must stay.
  if (last.text != nullptr && !tty_->gone)
    WriteAll(tty_->fd, ScreenText(last, kRows * kCols, true));
  tty_->closed = true;
}

}  // namespace host
