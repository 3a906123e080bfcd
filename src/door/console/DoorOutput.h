// The only way the door writes to the caller: every text goes to the local
// screen through the ANSI interpreter and, for a remote caller, to the UART.
#pragma once

#include <cstdint>
#include <string>

namespace door {

std::string AttrToAnsi(uint8_t attr);
void LocalWrite(const std::string& text);
void LocalSetColor(int fg, int bg);

void DoorWrite(const std::string& text);
void DoorWriteLn(const std::string& text = std::string());
void DoorSetColor(int fg, int bg);
int DoorGetForeground();
int DoorGetBackground();
void DoorClearScreen();
void DoorMoveCursor(int column, int row);
void ShowScreenFile(const std::string& name, bool paged);

// Redraws the sysop's status rows, a module above this one; installed at start-up.
using StatusLineProc = void (*)(bool clear);
extern StatusLineProc StatusLineHook;
void DrawStatusRows(bool clear);

}  // namespace door
