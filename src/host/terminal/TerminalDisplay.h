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

#include "host/terminal/FrameEncoder.h"
#include "pc/HostInterfaces.h"
#include "pc/Memory.h"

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
};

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
  // Readable after a SIGWINCH; Pump then draws the screen anew for the new size, as it
  // does when a look now and then finds one, or after a stop signal gave the terminal back.
  int PollFd() const override;
  void Pump() override;

 private:
  TerminalDisplay() = default;
  bool Active() const { return !closed_ && !tty_->suspended && !tty_->gone; }
  void LoadCapabilities();
  // The glyphs' UTF-8 and widths, wanted first by the first frame.
  void LoadGlyphs();
  // The terminal's screen taken and given back: its own screen, the door's modes.
  void TakeScreen();
  void GiveBackScreen();
  void ProgramMode();
  // After a stop signal gave the terminal back: the door's mode again; true when so.
  bool AfterStop();
  // One frame in one write; `full`: the terminal's state is not known, all is drawn.
  void Draw(const pc::ScreenState& s, bool full);
  bool CheckSize();
  void LeaveOwnScreen();
  void ReleaseEntry();

  std::shared_ptr<ConsoleTty> tty_;
  term* term_ = nullptr;
  termios saved_{};
  termios raw_{};
  std::string restore_seq_;  // for RestoreConsole: normal attributes, cursor, screen
  bool closed_ = false;
  bool own_screen_ = false;  // a child program runs on the door's screen
  bool taken_ = false;       // the set-up strings went out, the terminal is the door's
  int lines_ = pc::kTextRows;
  int cols_ = pc::kTextColumns;
  int64_t size_checked_us_ = 0;

  // The terminal's own strings, looked up once; those of the frames are the encoder's.
  FrameEncoder encoder_;
  // The door's status rows as it last described them, for a terminal without row 25.
  pc::StatusRows status_;
  bool has_status_ = false;
  std::string csr_, smcup_, rmcup_, bell_, init_, keypad_off_;
  bool glyphs_loaded_ = false;

  // What the terminal shows, so that a frame only touches what changed, and the frame
  // being built, sent in one write.
  TerminalFrame shown_;
  std::string frame_out_;
};

}  // namespace host
