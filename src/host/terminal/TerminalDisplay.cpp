#include "host/terminal/TerminalDisplay.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/system/Cp437.h"
#include "host/system/PosixIo.h"
#include "host/terminal/Console.h"
#include "host/terminal/StatusRow.h"
#include "pc/Colour.h"

namespace host {
namespace {

constexpr int kCols = pc::kTextColumns;
constexpr int kRows = pc::kTextRows;
constexpr int kWindowRows = 23;  // the caller's window; the status rows follow
// Undoes the caller's window as the terminal's scroll region.
constexpr const char* kLeaveOwnScreen = "\x1b[r";

// A resize is noted, and a byte in a pipe makes the machine's wait see it.
volatile sig_atomic_t g_resized = 0;
int g_winch_pipe[2] = {-1, -1};

void OnWinch(int) {
  int err = errno;
  g_resized = 1;
  ssize_t r = write(g_winch_pipe[1], "", 1);  // a full pipe is as good
  (void)r;
  errno = err;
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
  if (pipe2(g_winch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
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

std::string Cap(const char* s) {
  std::string out;
  AppendPadless(out, s);
  return out;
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
  // The display and its frame's room before the entry on the heap, side by side: what
  // the entry leaves when it goes back is free space for others.
  std::unique_ptr<TerminalDisplay> d(new TerminalDisplay());
  // A frame of a menu's size; a whole screen of many colours grows it.
  d->frame_out_.reserve(4096);
  TERMINAL* entry = ReadEntry(type, fd);
  if (entry == nullptr) {
    d->closed_ = true;  // nothing taken, nothing to give back
    return fail("unknown terminal type " + type);
  }
  d->tty_ = std::move(tty);
  d->term_ = entry;
  d->saved_ = saved;

  // Reads must return at once without O_NONBLOCK, which a shell on the same terminal
  // would inherit; bytes must pass untouched so that UTF-8 and Ctrl keys arrive. The
  // frames go out untouched too: they move the cursor themselves (no line end becomes
  // CR LF), and the kernel then copies a frame without looking at each byte.
  termios t = saved;
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | BRKINT |
                                      PARMRK | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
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

// Read straight from the loaded entry, not by name: tigetstr and its kin build a
// table of every capability's name at their first call (8 kB) and keep it to the end.
void TerminalDisplay::LoadCapabilities() {
  TERMINAL* saved = set_curterm(term_);
  TerminalCaps caps;
  int colours = max_colors;
  const char* setaf = set_a_foreground;
  const char* setab = set_a_background;
  bool can = setaf != nullptr && setaf != reinterpret_cast<const char*>(-1) && setab != nullptr &&
             setab != reinterpret_cast<const char*>(-1);
  int n = !can ? 0 : (colours >= 16 ? 16 : (colours >= 8 ? 8 : 0));
  using Depth = TerminalCaps::Depth;
  caps.depth = n == 16 ? Depth::k16 : (n == 8 ? Depth::k8 : Depth::kNone);
  for (int c = 0; c < n; ++c) {
    AppendPadless(caps.fg[static_cast<size_t>(c)], tiparm(setaf, c));
    AppendPadless(caps.bg[static_cast<size_t>(c)], tiparm(setab, c));
  }
  caps.sgr0 = Cap(exit_attribute_mode);
  if (caps.sgr0.empty()) caps.sgr0 = "\x1b[m";
  caps.bold = Cap(enter_bold_mode);
  caps.blink = Cap(enter_blink_mode);
  caps.underline = Cap(enter_underline_mode);
  caps.reverse = Cap(enter_reverse_mode);
  caps.clear = Cap(clear_screen);
  if (caps.clear.empty()) caps.clear = "\x1b[H\x1b[2J";
  const char* cup = cursor_address;
  if (cup != nullptr && cup != reinterpret_cast<const char*>(-1) &&
      std::string(cup) != "\x1b[%i%p1%d;%p2%dH") {
    caps.cup = [cup = std::string(cup)](std::string& out, int row, int col) {
      AppendParam(out, cup.c_str(), row, col);
    };
  }
  // Without the pending wrap of most terminals, the last cell moves the screen up.
  caps.corner_scrolls = auto_right_margin > 0 && eat_newline_glitch <= 0;
  caps.civis = Cap(cursor_invisible);
  caps.cnorm = Cap(cursor_normal);
  const char* csr = change_scroll_region;
  if (csr != nullptr && csr != reinterpret_cast<const char*>(-1)) csr_ = csr;
  smcup_ = Cap(enter_ca_mode);
  rmcup_ = Cap(exit_ca_mode);
  bell_ = Cap(bell);
  if (bell_.empty()) bell_ = Cap(flash_screen);
  keypad_off_ = Cap(keypad_local);
  // After the screen and its scroll region: no attributes, no insert mode, wrapping on.
  init_ = caps.sgr0;
  AppendPadless(init_, exit_insert_mode);
  if (auto_right_margin > 0) AppendPadless(init_, enter_am_mode);
  lines_ = std::max(1, static_cast<int>(lines));
  cols_ = std::max(1, static_cast<int>(columns));
  set_curterm(saved);
  restore_seq_ = caps.sgr0 + caps.cnorm + rmcup_;
  encoder_ = FrameEncoder(std::move(caps));
}

void TerminalDisplay::LoadGlyphs() {
  // Every glyph of the PC's takes one column: none is wide or combining in Unicode, as
  // wcwidth says in any UTF-8 locale. Asking it would mean loading one, which keeps 4 kB
  // of heap (the locale aliases among them) to the end.
  encoder_.SetGlyphs(Glyphs::Make([](char32_t) { return 1; }));
  glyphs_loaded_ = true;
}

bool TerminalDisplay::CheckSize() {
  winsize ws{};
  if (ioctl(tty_->fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  if (ws.ws_row == lines_ && ws.ws_col == cols_) return false;
  lines_ = ws.ws_row;
  cols_ = ws.ws_col;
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
  Arm(tty_->fd, saved_, restore_seq_);
}

void TerminalDisplay::GiveBackScreen() {
  if (!taken_) return;
  taken_ = false;
  // The cursor at the bottom left and visible, then the terminal's own screen.
  const TerminalCaps& caps = encoder_.caps();
  std::string out = caps.sgr0;
  AppendCursorMove(out, caps, lines_ - 1, 0);
  if (shown_.cursor_shown != 1) out += caps.cnorm;
  shown_.cursor_shown = -1;
  out += rmcup_;
  out += '\r';
  out += keypad_off_;
  WriteAll(tty_->fd, out);
}

int TerminalDisplay::PollFd() const {
  return Active() ? g_winch_pipe[0] : -1;
}

void TerminalDisplay::Pump() {
  if (!Active()) return;
  if (AfterStop() && shown_.drawn) {
    Draw(shown_.Screen(), true);
    return;
  }
  if (!shown_.drawn) return;
  // A terminal that is not ours to control sends no SIGWINCH: look now and then.
  int64_t now = MonotonicUs();
  if (!g_resized && now - size_checked_us_ < 250'000) return;
  if (g_resized) {
    g_resized = 0;
    char drained[64];
    while (read(g_winch_pipe[0], drained, sizeof drained) > 0) {
    }
  }
  size_checked_us_ = now;
  if (CheckSize()) Draw(shown_.Screen(), false);
}

void TerminalDisplay::Render(const pc::ScreenState& s) {
  if (!Active() || s.text == nullptr) return;
  // Kept for the frames drawn anew from the last screen.
  has_status_ = s.status != nullptr;
  if (has_status_) status_ = *s.status;
  Draw(s, false);
}

void TerminalDisplay::Draw(const pc::ScreenState& s, bool full) {
  // A frame that comes before the machine's pump after a stop takes the terminal again.
  if (AfterStop()) full = true;
  CheckSize();
  frame_out_.clear();
  if (!taken_) {
    TakeScreen();
    full = true;
  }
  FrameInput next{s, lines_, cols_};
  StatusRowCells status;
  if (lines_ < pc::kTextRows) {
    int cols = std::min(pc::kTextColumns, cols_);
    status = has_status_ ? OneStatusRow(status_, cols) : OneStatusRow(s.text, cols);
    next.status = &status;
  }
  encoder_.Encode(!full, shown_, next, frame_out_);
  // The whole frame in one write.
  if (!frame_out_.empty()) WriteAll(tty_->fd, frame_out_);
}

void TerminalDisplay::Beep() {
  if (!Active()) return;
  WriteAll(tty_->fd, bell_);
}

void TerminalDisplay::Suspend() {
  if (closed_ || tty_->suspended) return;
  GiveBackScreen();
  if (g_terminal_fd == tty_->fd) g_terminal_fd = -1;
  tcsetattr(tty_->fd, TCSADRAIN, &saved_);
  Disarm(tty_->fd);
  tty_->suspended = true;
  if (!shown_.drawn) return;
  pc::ScreenState last = shown_.Screen();
  int row = std::clamp(last.cursor_row, 0, kRows - 1);
  int col = std::clamp(last.cursor_col, 0, kCols - 1);
  std::string out = smcup_;
  if (out.empty() || lines_ < kRows) {
    // The program starts where the door's cursor is, below what the door wrote.
    WriteAll(tty_->fd, ScreenText(last, row * kCols + col, false));
    return;
  }
  // The program runs on the door's own screen, so the terminal's screen that the door
  // gives back at its end stays as it was; it scrolls within the caller's window, and
  // the status rows stay below it.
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
  if (shown_.drawn) {
    Draw(shown_.Screen(), true);
  } else {
    Arm(tty_->fd, saved_, std::string());
  }
}

void TerminalDisplay::Redraw() {
  if (closed_ || tty_->suspended) return;
  if (!AfterStop()) ProgramMode();
  if (shown_.drawn) {
    Draw(shown_.Screen(), true);
  } else {
    shown_.Forget();
  }
}

void TerminalDisplay::Close(const pc::ScreenState& s) {
  if (closed_) return;
  closed_ = true;
  pc::ScreenState last = s.text != nullptr ? s : shown_.Screen();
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
