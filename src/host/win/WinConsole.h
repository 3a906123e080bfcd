// The sysop's local screen and keyboard in the door's Win32 console window.
#pragma once

#include <memory>
#include <string>

#include "pc/HostInterfaces.h"

namespace host::win {

struct WinConsole {
  std::unique_ptr<pc::Display> display;
  std::unique_ptr<pc::KeySource> keys;
};

// setting: "auto" (or empty) = the console the door was started in, "none" = no screen
// and no keys. With no console to be had (a board that starts its doors detached) the
// door runs as with "none"; anything else is refused with *error set, and gives none too.
WinConsole OpenWinConsole(const std::string& setting, std::string* error);

// Whether the door was started in a console that it would draw in (kovari --check),
// without changing it.
bool HasConsole();

// While a program started on the console runs, its keys are its own: the door reads none.
void SetConsoleLent(bool lent);

// From the control handler's thread: Ctrl-C or Ctrl-Break that the console sent as an
// event reaches the door as the key, at its next look at the keyboard.
void PushConsoleBreak();

// The console's modes, title, cursor and screen buffer put back as the door found them.
// Idempotent; from the end of the door, atexit and the control handler alike.
void RestoreWinConsole();

}  // namespace host::win
