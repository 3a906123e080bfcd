// The emulated PC's text screen drawn on the sysop's terminal with ncursesw.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "pc/HostInterfaces.h"

struct screen;

namespace host {

// The sysop's terminal, shared by the display, the keys and the program runner.
struct ConsoleTty {
  explicit ConsoleTty(int f) : fd(f) {}
  ~ConsoleTty();
  ConsoleTty(const ConsoleTty&) = delete;
  ConsoleTty& operator=(const ConsoleTty&) = delete;

  int fd = -1;
  bool suspended = false;  // a child program has the terminal
  bool closed = false;     // the display gave the terminal back for good
  bool gone = false;       // the terminal hung up or was closed: nobody is there
  std::function<void()> on_gone;
  // Called by the keys on every poll: the machine renders only when the PC's screen
  // changes, so the display follows a resized terminal from here.
  std::function<void()> watch;
};

// Screen cells [0, cells) as UTF-8 text with SGR colours, what the terminal keeps once
// the display has let go of it: each row without its trailing blanks, a partial last
// row without a line end, and (trim_blank_rows) no blank rows at the end.
std::string ScreenText(const pc::ScreenState& s, int cells, bool trim_blank_rows);

class CursesDisplay : public pc::Display {
 public:
  // Takes over the terminal: raw input without echo or signal keys, reads that return
  // at once. Returns null and sets *error when the terminal cannot be driven.
  static std::unique_ptr<CursesDisplay> Open(std::shared_ptr<ConsoleTty> tty, std::string* error);
  ~CursesDisplay() override;

  void Render(const pc::ScreenState& s) override;
  void Beep() override;
  void Suspend() override;
  void Resume() override;
  void Close(const pc::ScreenState& s) override;
  bool Present() const override { return !tty_->gone; }

 private:
  struct Style {
    unsigned attrs = 0;  // attr_t
    int pair = 0;
  };
  enum class Depth : uint8_t { kNone, k8, k16 };

  CursesDisplay() = default;
  void Draw(const uint8_t* text, bool full);
  bool CheckSize();
  void Watch();
  void MakeStyles();
  pc::ScreenState Last() const;
  void LeaveOwnScreen();

  std::shared_ptr<ConsoleTty> tty_;
  screen* screen_ = nullptr;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  termios saved_{};
  std::string restore_seq_;  // for RestoreConsole: normal attributes, cursor, screen
  Depth depth_ = Depth::kNone;
  int pair_base_ = 1;
  bool closed_ = false;
  bool own_screen_ = false;  // a child program runs on the door's screen

  // What the terminal shows now, so Render only touches what changed.
  std::array<uint8_t, 80 * 25 * 2> frame_{};
  bool have_frame_ = false;
  bool full_redraw_ = true;
  int mode_ = 3;
  bool blink_ = true;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  uint16_t shape_ = 0x0607;
  int cursor_shown_ = -1;  // curs_set state, -1 unknown
  int64_t size_checked_us_ = 0;
  bool placed_ = false;  // the terminal's cursor stands at cursor_row_, cursor_col_
  bool styles_valid_ = false;
  int styles_mode_ = -1;
  bool styles_blink_ = true;
  std::array<Style, 256> styles_{};
};

}  // namespace host
