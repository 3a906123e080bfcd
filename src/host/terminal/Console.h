// The sysop's local screen and keyboard, chosen by KOVARI_CONSOLE.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pc/HostInterfaces.h"

namespace host {

struct ConsoleTty;

struct SysopConsole {
  std::unique_ptr<pc::Display> display;
  std::unique_ptr<pc::KeySource> keys;
  int tty_fd = -1;  // the console terminal, owned by the display and keys; -1 without one
  std::shared_ptr<ConsoleTty> tty;
  // A terminal of the console's own for the sysop's program (the socket console's pty),
  // -1 when none can be had; unset: the program runs on tty_fd.
  std::function<int()> program_tty;

  // Called once when the console's terminal goes away (closed, hung up); from then on
  // the console acts as none.
  void OnGone(std::function<void()> f);
};

// setting: "auto" (or empty) = the controlling terminal when stdin and stdout are
// terminals and not used as the caller's line; "none"; or a tty path. line_uses_stdio:
// the caller's line is on stdin/stdout. On failure returns a console with no display
// (Present() false) and sets *error. Key times are taken from `clock` when given (its
// NowUs scale is what the keys' NextEventUs reports), else from the local wall clock.
SysopConsole OpenSysopConsole(const std::string& setting, bool line_uses_stdio, std::string* error,
                              pc::Clock* clock = nullptr);

// A console with neither screen nor keys (Present() false), as `none` gives.
SysopConsole NoConsole();

// Emergency restore for fatal signals / atexit: puts the console terminal's termios
// back. Async-signal-safe and idempotent.
void RestoreConsole();

// For a SIGHUP handler: true when the console's own terminal has hung up and the
// caller's line is not on that terminal, so the signal is not the caller's hang-up.
// Async-signal-safe.
bool ConsoleTerminalHungUp();

}  // namespace host
