/*
 * Sends output to the local ANSI interpreter first and then, when a baud rate is set, to the
 * serial line. Colours and cursor moves travel as escape sequences within the text, so the
 * interpreter updates CurrentAttr as they pass. The colour getters and DoorWriteLn read the
 * present colour back from there.
 */
#include "door/console/DoorOutput.h"

#include <initializer_list>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/console/Ansi.h"
#include "door/serial/Serial.h"
#include "pc/Colour.h"

namespace door {

StatusLineProc StatusLineHook = nullptr;

namespace {

const ModuleReset kReset([] { StatusLineHook = nullptr; });

void RemoteWrite(const std::string& text) {
  if (Caller.BaudRate != 0) SerialPutString(text);
}

}  // namespace

void DrawStatusRows(bool clear) {
  if (StatusLineHook) StatusLineHook(clear);
}

// The leading 0 clears bold and blink, which the codes after it can only add. 1Eh becomes
// ESC[0;1;33;44m, and the longest result is 14 characters, within the 16 of the buffer.
std::string AttrToAnsi(uint8_t attr) {
  char s[16] = "\x1B[0";
  size_t n = 3;
  auto add = [&](std::initializer_list<char> part) {
    for (char c : part) s[n++] = c;
  };
  if (attr & 0x80) add({';', '5'});
  if (attr & 0x08) add({';', '1'});
  const auto fg = static_cast<char>('0' + pc::PcToAnsiColour(attr));
  const auto bg = static_cast<char>('0' + pc::PcToAnsiColour(attr >> 4));
  add({';', '3', fg, ';', '4', bg, 'm'});
  return std::string(s, n);
}

void LocalWrite(const std::string& text) {
  AnsiPutString(text);
}

void LocalSetColor(int fg, int bg) {
  LocalWrite(AttrToAnsi(static_cast<uint8_t>(bg * 16 + fg)));
}

void DoorWrite(const std::string& text) {
  LocalWrite(text);
  RemoteWrite(text);
}

void DoorWriteLn(const std::string& text) {
  DoorWrite(text);
  // Noted after the text, which may itself change the colour. The line end goes out in grey on
  // black, since a terminal may fill a newly scrolled row with the current background.
  uint8_t noted = CurrentAttr;
  DoorSetColor(7, 0);
  const std::string eol = "\r\n";
  LocalWrite(eol);
  RemoteWrite(eol);
  DoorSetColor(noted & 15, noted >> 4);
}

void DoorSetColor(int fg, int bg) {
  if (!Caller.AnsiGraphics) return;
  uint8_t attr = static_cast<uint8_t>(bg * 16 + fg);
  LocalSetColor(fg, bg);
  RemoteWrite(AttrToAnsi(attr));
}

int DoorGetForeground() {
  return CurrentAttr & 15;
}

int DoorGetBackground() {
  return CurrentAttr >> 4;
}

void DoorClearScreen() {
  DoorWrite(Caller.AnsiGraphics ? std::string("\x1B[2J") : std::string("\f"));
  DrawStatusRows(false);
}

void DoorMoveCursor(int column, int row) {
  if (!Caller.AnsiGraphics) return;
  DoorWrite("\x1B[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

}  // namespace door
