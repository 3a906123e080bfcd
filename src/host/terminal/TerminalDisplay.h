// The emulated PC's text screen drawn on the sysop's terminal with the strings its
// terminfo entry gives.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "pc/HostInterfaces.h"

struct term;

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

class TerminalDisplay : public pc::Display {
 public:
  // Takes over the terminal: raw input without echo or signal keys, reads that return
  // at once. Returns null and sets *error when the terminal cannot be driven. The
  // terminal's screen is taken with the first frame.
  static std::unique_ptr<TerminalDisplay> Open(std::shared_ptr<ConsoleTty> tty, std::string* error);
  ~TerminalDisplay() override;

  void Render(const pc::ScreenState& s) override;
  void Beep() override;
  void Suspend() override;
  void Resume() override;
  void Redraw() override;
  void Close(const pc::ScreenState& s) override;
  bool Present() const override { return !tty_->gone; }

 private:
  // How a cell looks on the terminal: effects and colour numbers (-1: none sent).
  struct Style {
    uint8_t effects = 0;  // kBold, kBlink, kUnderline, kReverse
    int8_t fg = -1;
    int8_t bg = -1;
    bool operator==(const Style&) const = default;
  };
  enum class Depth : uint8_t { kNone, k8, k16 };
  static constexpr int kDefaultRows = 25, kDefaultCols = 80;

  TerminalDisplay() = default;
  void LoadCapabilities();
  // The glyphs' UTF-8 and widths, wanted first by the first frame.
  void LoadGlyphs();
  // The terminal's screen taken and given back: its own screen, the door's modes.
  void TakeScreen();
  void GiveBackScreen();
  void ProgramMode();
  // After a stop signal gave the terminal back: the door's mode again; true when so.
  bool AfterStop();
  void Draw(const uint8_t* text, bool full);
  bool CheckSize();
  void Watch();
  void MakeStyles();
  pc::ScreenState Last() const;
  void LeaveOwnScreen();
  // Frame output: what the terminal needs, appended to frame_out_.
  void SetStyle(const Style& st);
  void MoveTo(int row, int col);
  void PutCell(int row, int col, const uint8_t* cell);
  void ReleaseEntry();

  std::shared_ptr<ConsoleTty> tty_;
  term* term_ = nullptr;
  termios saved_{};
  termios raw_{};
  std::string restore_seq_;  // for RestoreConsole: normal attributes, cursor, screen
  Depth depth_ = Depth::kNone;
  bool closed_ = false;
  bool own_screen_ = false;  // a child program runs on the door's screen
  bool taken_ = false;       // the set-up strings went out, the terminal is the door's
  int lines_ = kDefaultRows;
  int cols_ = kDefaultCols;

  // What the terminal shows now, so Render only touches what changed.
  std::array<uint8_t, 80 * 25 * 2> frame_{};
  bool have_frame_ = false;
  bool full_redraw_ = true;
  int mode_ = 3;
  bool blink_ = true;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  uint16_t shape_ = 0x0607;
  int cursor_shown_ = -1;  // whether the cursor was last shown (civis/cnorm), -1 unknown
  int64_t size_checked_us_ = 0;
  bool placed_ = false;  // the terminal's cursor stands at cursor_row_, cursor_col_
  bool styles_valid_ = false;
  int styles_mode_ = -1;
  bool styles_blink_ = true;
  std::array<Style, 256> styles_{};

  // The terminal's own strings, looked up once.
  std::string sgr0_, bold_, blink_on_, underline_, reverse_, clear_, cup_, csr_;
  std::string smcup_, rmcup_, civis_, cnorm_, bell_, init_, keypad_off_;
  std::array<std::string, 16> fg_seq_, bg_seq_;
  bool ansi_cup_ = false;        // cup is ESC [ row ; col H, counted from 1
  bool corner_scrolls_ = false;  // writing the bottom-right cell scrolls the terminal
  std::array<std::array<char, 4>, 256> glyph_{};  // UTF-8 of each PC character
  std::array<uint8_t, 256> glyph_len_{};
  std::array<bool, 256> narrow_{};  // the terminal moves one column on
  bool glyphs_loaded_ = false;

  // The frame being built, sent in one write, and what it leaves on the terminal.
  std::string frame_out_;
  Style look_;
  bool look_known_ = false;
  int term_row_ = -1;  // the terminal's cursor, -1 when not known
  int term_col_ = -1;
};

}  // namespace host
