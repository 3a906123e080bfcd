#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "host/CursesDisplay.h"

#include <curses.h>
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

#include "host/Console.h"
#include "host/Cp437.h"

namespace host {
namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;
constexpr int kRowBytes = kCols * 2;
constexpr int kWindowRows = 23;  // the caller's window; the status rows follow
// Undoes the caller's window as the terminal's scroll region.
constexpr const char* kLeaveOwnScreen = "\x1b[r";

// PC colour numbers (blue = 1, red = 4) to the terminal's (red = 1, blue = 4).
constexpr uint8_t kTermColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int TermColour(uint8_t pc) {
  return kTermColour[pc & 7] + (pc & 8);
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
  out += static_cast<char>('0' + kTermColour[l.fg & 7]);
  out += (l.bg & 8) ? ";10" : ";4";
  out += static_cast<char>('0' + kTermColour[l.bg & 7]);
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

// Glyphs are Unicode, so the C library must encode UTF-8 for ncurses whatever the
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

void AppendCap(std::string& out, const char* name) {
  const char* s = tigetstr(name);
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

// newterm leaks its half-made screen when it fails; ask the terminal database first.
bool KnownTerminal(const std::string& type, int fd) {
  int err = 0;
  TERMINAL* saved = cur_term;
  if (setupterm(type.c_str(), fd, &err) != OK) return false;
  del_curterm(set_curterm(saved));
  return true;
}

// Until its first return from endwin, ncurses writes to the terminal after every cursor
// move: a frame went out in one write a row. Leave that state at once. What endwin
// sends (the set-up strings, the way back to the shell's screen, the shell's modes)
// goes to /dev/null, and the resume sends the set-up again to the terminal.
void LeaveInitialState(int out_fd) {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  int keep = fcntl(out_fd, F_DUPFD_CLOEXEC, 0);
  if (keep >= 0 && dup2(null_fd, out_fd) >= 0) {
    endwin();
    dup3(keep, out_fd, O_CLOEXEC);
    doupdate();
  }
  if (keep >= 0) close(keep);
  close(null_fd);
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

std::unique_ptr<CursesDisplay> CursesDisplay::Open(std::shared_ptr<ConsoleTty> tty,
                                                   std::string* error) {
  auto fail = [error](std::string msg) {
    if (error != nullptr) *error = std::move(msg);
    return std::unique_ptr<CursesDisplay>();
  };
  int fd = tty->fd;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return fail(std::string("not a terminal: ") + strerror(errno));

  int in_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  int out_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE* in = in_fd >= 0 ? fdopen(in_fd, "r") : nullptr;
  FILE* out = out_fd >= 0 ? fdopen(out_fd, "w") : nullptr;
  if (in == nullptr || out == nullptr) {
    int err = errno;
    if (in != nullptr)
      fclose(in);
    else if (in_fd >= 0)
      close(in_fd);
    if (out != nullptr)
      fclose(out);
    else if (out_fd >= 0)
      close(out_fd);
    return fail(strerror(err));
  }

  UseUtf8Locale();
  CatchWinch();
  const char* env_term = getenv("TERM");
  std::string type = env_term != nullptr && *env_term != 0 ? env_term : "xterm";
  SCREEN* sc = KnownTerminal(type, fd) ? newterm(type.c_str(), out, in) : nullptr;
  if (sc == nullptr) {
    fclose(in);
    fclose(out);
    return fail("unknown terminal type " + type);
  }

  std::unique_ptr<CursesDisplay> d(new CursesDisplay());
  d->tty_ = std::move(tty);
  d->screen_ = sc;
  d->in_ = in;
  d->out_ = out;
  d->saved_ = saved;

  set_term(sc);
  // First: until now ncurses has only buffered its set-up strings.
  LeaveInitialState(fileno(out));
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // KeyDecoder reads the keys, ncurses never does
  typeahead(-1);          // or doupdate stops halfway whenever a key is pending
  scrollok(stdscr, FALSE);
  leaveok(stdscr, FALSE);

  // Reads must return at once without O_NONBLOCK, which a shell on the same terminal
  // would inherit; bytes must pass untouched so that UTF-8 and Ctrl keys arrive.
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT |
                                        PARMRK | INPCK);
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
  }
  def_prog_mode();

  if (has_colors() && start_color() == OK) {
    int n = COLORS >= 16 && COLOR_PAIRS >= 256 ? 16 : (COLORS >= 8 && COLOR_PAIRS >= 64 ? 8 : 0);
    d->depth_ = n == 16 ? Depth::k16 : (n == 8 ? Depth::k8 : Depth::kNone);
    // Pair 0 cannot be set: when every pair is needed, black on black takes it and
    // shows in the terminal's own colours (its text is invisible anyway).
    d->pair_base_ = COLOR_PAIRS > n * n ? 1 : 0;
    for (int bg = 0; bg < n; ++bg) {
      for (int fg = 0; fg < n; ++fg) {
        int pair = d->pair_base_ + bg * n + fg;
        if (pair != 0) {
          init_extended_pair(pair, TermColour(static_cast<uint8_t>(fg)),
                             TermColour(static_cast<uint8_t>(bg)));
        }
      }
    }
  }

  d->tty_->watch = [raw = d.get()] { raw->Watch(); };
  AppendCap(d->restore_seq_, "sgr0");
  AppendCap(d->restore_seq_, "cnorm");
  AppendCap(d->restore_seq_, "rmcup");
  Arm(fd, saved, d->restore_seq_);
  return d;
}

CursesDisplay::~CursesDisplay() {
  Close(pc::ScreenState{});
}

void CursesDisplay::MakeStyles() {
  bool mono = mode_ == 7;
  for (int a = 0; a < 256; ++a) {
    Look l = LookOf(static_cast<uint8_t>(a), mono, blink_);
    Style st;
    switch (depth_) {
      case Depth::k16:
        st.pair = pair_base_ + l.bg * 16 + l.fg;
        break;
      case Depth::k8:
        st.pair = pair_base_ + (l.bg & 7) * 8 + (l.fg & 7);
        if (l.fg & 8) st.attrs |= A_BOLD;
        break;
      case Depth::kNone:
        if (l.fg & 8) st.attrs |= A_BOLD;
        if ((l.bg & 7) != 0) st.attrs |= A_REVERSE;
        break;
    }
    if (l.underline) st.attrs |= A_UNDERLINE;
    if (l.blink) st.attrs |= A_BLINK;
    styles_[static_cast<size_t>(a)] = st;
  }
  styles_valid_ = true;
  styles_mode_ = mode_;
  styles_blink_ = blink_;
}

pc::ScreenState CursesDisplay::Last() const {
  pc::ScreenState s;
  s.text = have_frame_ ? frame_.data() : nullptr;
  s.video_mode = mode_;
  s.cursor_row = cursor_row_;
  s.cursor_col = cursor_col_;
  s.cursor_shape = shape_;
  s.blink_enabled = blink_;
  return s;
}

bool CursesDisplay::CheckSize() {
  winsize ws{};
  if (ioctl(tty_->fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  if (ws.ws_row == LINES && ws.ws_col == COLS) return false;
  resize_term(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  full_redraw_ = true;
  return true;
}

void CursesDisplay::Watch() {
  if (closed_ || tty_->suspended || tty_->gone || !have_frame_) return;
  // A terminal that is not ours to control sends no SIGWINCH: look now and then.
  int64_t now = MonotonicUs();
  if (!g_resized && now - size_checked_us_ < 250'000) return;
  g_resized = 0;
  size_checked_us_ = now;
  set_term(screen_);
  if (CheckSize()) Draw(frame_.data(), true);
}

void CursesDisplay::Render(const pc::ScreenState& s) {
  if (closed_ || tty_->suspended || tty_->gone || s.text == nullptr) return;
  set_term(screen_);
  bool moved = s.cursor_row != cursor_row_ || s.cursor_col != cursor_col_;
  mode_ = s.video_mode;
  blink_ = s.blink_enabled;
  cursor_row_ = s.cursor_row;
  cursor_col_ = s.cursor_col;
  shape_ = s.cursor_shape;
  if (moved) placed_ = false;
  Draw(s.text, false);
}

void CursesDisplay::Draw(const uint8_t* text, bool full) {
  CheckSize();
  if (!styles_valid_ || styles_mode_ != mode_ || styles_blink_ != blink_) {
    MakeStyles();
    full = true;
  }
  full = full || full_redraw_ || !have_frame_;
  int rows = std::min(kRows, LINES);
  int cols = std::min(kCols, COLS);
  bool dirty = false;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* src = text + r * kRowBytes;
    const uint8_t* old = frame_.data() + r * kRowBytes;
    if (!full && memcmp(src, old, kRowBytes) == 0) continue;
    for (int c = 0; c < cols; ++c) {
      const uint8_t* cell = src + c * 2;
      if (!full && cell[0] == old[c * 2] && cell[1] == old[c * 2 + 1]) continue;
      const Style& st = styles_[cell[1]];
      wchar_t wc[2] = {static_cast<wchar_t>(Glyph(cell[0])), 0};
      cchar_t cc;
      int pair = st.pair;
      setcchar(&cc, wc, st.attrs, 0, &pair);
      mvwadd_wch(stdscr, r, c, &cc);  // ERR in the bottom-right corner, but drawn
      dirty = true;
    }
  }
  if (text != frame_.data()) memcpy(frame_.data(), text, frame_.size());
  have_frame_ = true;
  full_redraw_ = false;

  bool show = (shape_ & 0x2000) == 0 && cursor_row_ >= 0 && cursor_row_ < rows &&
              cursor_col_ >= 0 && cursor_col_ < cols;
  if (!show && cursor_shown_ != 0) {
    curs_set(0);
    cursor_shown_ = 0;
  }
  if (dirty || (show && !placed_)) {
    if (show) wmove(stdscr, cursor_row_, cursor_col_);
    wrefresh(stdscr);
    placed_ = show;
  }
  if (show && cursor_shown_ != 1) {
    curs_set(1);
    cursor_shown_ = 1;
  }
}

void CursesDisplay::Beep() {
  if (closed_ || tty_->suspended || tty_->gone) return;
  set_term(screen_);
  beep();
}

void CursesDisplay::Suspend() {
  if (closed_ || tty_->suspended) return;
  set_term(screen_);
  def_prog_mode();
  endwin();
  Disarm(tty_->fd);
  tty_->suspended = true;
  if (!have_frame_) return;
  int row = std::clamp(cursor_row_, 0, kRows - 1);
  int col = std::clamp(cursor_col_, 0, kCols - 1);
  std::string out;
  AppendCap(out, "smcup");
  if (out.empty() || LINES < kRows) {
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

void CursesDisplay::LeaveOwnScreen() {
  if (!own_screen_) return;
  own_screen_ = false;
  std::string out = kLeaveOwnScreen;
  AppendCap(out, "rmcup");
  WriteAll(tty_->fd, out);
}

void CursesDisplay::Resume() {
  if (closed_ || !tty_->suspended) return;
  set_term(screen_);
  // Back to the terminal's own screen first: entering the door's again saves the cursor
  // that the door's end must find.
  LeaveOwnScreen();
  tty_->suspended = false;
  reset_prog_mode();
  clearok(curscr, TRUE);
  cursor_shown_ = -1;
  placed_ = false;
  if (have_frame_) {
    Draw(frame_.data(), true);
  } else {
    doupdate();
  }
  Arm(tty_->fd, saved_, restore_seq_);
}

void CursesDisplay::Close(const pc::ScreenState& s) {
  if (closed_) return;
  closed_ = true;
  tty_->watch = nullptr;
  pc::ScreenState last = s.text != nullptr ? s : Last();
  set_term(screen_);
  if (!tty_->suspended) endwin();
  LeaveOwnScreen();
  tcsetattr(tty_->fd, TCSADRAIN, &saved_);
  Disarm(tty_->fd);
  // The terminal is back on its own screen; start-up errors and the report must stay.
  if (last.text != nullptr && !tty_->gone)
    WriteAll(tty_->fd, ScreenText(last, kRows * kCols, true));
  delscreen(screen_);
  screen_ = nullptr;
  fclose(in_);
  fclose(out_);
  tty_->closed = true;
}

}  // namespace host
