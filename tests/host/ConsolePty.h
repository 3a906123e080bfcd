// A pseudo-terminal for the console tests, and a terminal emulator to read what the
// console drew on it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "pc/Memory.h"

#if KOVARI_HAVE_VTERM
#include <vterm.h>
#endif

namespace consoletest {

// Owns both ends of the pty and closes them in the destructor, which is why copying is deleted:
// two owners would close the same descriptors twice. Holding the slave end open here also keeps
// the line up when the code under test closes its own descriptor for the terminal.
class Pty {
 public:
  Pty(int rows = 25, int cols = 80) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, &ws) == 0) {
      name_ = name;
      // The tests and the console run in one process, so a read or write that blocked on the
      // master could leave nobody to make progress. Non-blocking, it returns at once instead.
      fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // When openpty fails both descriptors stay -1 and the name stays empty, so a test has to look at
  // this before it uses the rest.
  bool ok() const { return master_ >= 0; }
  const std::string& name() const { return name_; }
  int slave() const { return slave_; }

  // Everything the terminal received: waits up to first_ms for output to start and
  // reads until it has been quiet for a while (the pty delivers asynchronously).
  std::string Drain(int first_ms = 300) {
    std::string out;
    // The first wait is the long one, for output to start; after each piece it falls to 30 ms. A
    // console that sends nothing costs first_ms, and one that has finished costs 30 ms more.
    int wait = first_ms;
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) break;
      char buf[4096];
      ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
      wait = 30;
    }
    return out;
  }

  // Keys typed at the terminal.
  void Type(const std::string& bytes) {
    ssize_t r = write(master_, bytes.data(), bytes.size());
    (void)r;
  }

  void Resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    // Setting the size on the master changes what the slave reports, as a resized terminal window
    // would.
    ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Reads the settings through the slave, the end whose mode a console changes. If the call fails
  // the result is all zeros.
  termios Mode() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// Compares member by member because a termios can hold padding that a memcmp would also compare.
// The speeds go through their accessors, as POSIX does not say where they are stored.
inline bool SameMode(const termios& a, const termios& b) {
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// An 80x25 PC screen for the display to draw.
struct PcScreen {
  std::array<uint8_t, pc::kTextBytes> cells{};
  PcScreen(uint8_t attr = 0x07) { Fill(' ', attr); }
  void Fill(uint8_t ch, uint8_t attr) {
    for (int i = 0; i < pc::kTextColumns * pc::kTextRows; ++i) {
      cells[static_cast<size_t>(i * 2)] = ch;
      cells[static_cast<size_t>(i * 2 + 1)] = attr;
    }
  }
  // Nothing checks the range: text past the right edge goes on into the next row, and the caller
  // must keep it from passing the last cell. With rows of 160 bytes, row 24, column 79 is the pair
  // at 3998 and 3999.
  void Put(int row, int col, const std::string& text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
      size_t at = static_cast<size_t>(row * pc::kTextRowBytes + col * 2) + i * 2;
      cells[at] = static_cast<uint8_t>(text[i]);
      cells[at + 1] = attr;
    }
  }
};

#if KOVARI_HAVE_VTERM
class Term {
 public:
  Term(int rows = 25, int cols = 80) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_.settermprop = &Term::OnProp;
    // libvterm keeps the pointer to the callbacks and hands this back to OnProp, so the table is a
    // member and the object can't be copied. It is set before the reset, so that properties the
    // reset changes are seen too.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Term() { vterm_free(vt_); }
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  void Resize(int rows, int cols) { vterm_set_size(vt_, rows, cols); }

  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    return c;
  }
  char32_t Char(int row, int col) const {
    VTermScreenCell c = Cell(row, col);
    // An untouched cell holds no character at all, and reads here as the blank it looks like.
    return c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  }
  // Palette index of a colour, -1 for the default or an RGB value.
  static int Index(const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1; }
  int Fg(int row, int col) const { return Index(Cell(row, col).fg); }
  int Bg(int row, int col) const { return Index(Cell(row, col).bg); }
  // The ASCII text of a row, trailing blanks removed.
  std::string Row(int row, int cols = 80) const {
    std::string s;
    for (int c = 0; c < cols; ++c) {
      char32_t ch = Char(row, c);
      s += ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
    // is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  VTermPos Cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
  }
  bool cursor_visible() const { return cursor_visible_; }
  bool altscreen() const { return altscreen_; }

 private:
  static int OnProp(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Term*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
    if (prop == VTERM_PROP_ALTSCREEN) self->altscreen_ = val->boolean != 0;
    // Non-zero tells libvterm the property was taken.
    return 1;
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  bool altscreen_ = false;
};
#endif

}  // namespace consoletest
