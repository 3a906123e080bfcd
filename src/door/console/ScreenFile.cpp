#include "door/console/ScreenFile.h"

#include <string>

#include "door/base/CallerRecord.h"
#include "door/console/DoorOutput.h"
#include "door/console/KeyInput.h"
#include "door/serial/Serial.h"
#include "pc/Machine.h"

namespace door {

namespace {

constexpr uint8_t kCr = 13;
constexpr int kLinesPerPage = 24;

const char kMorePrompt[] = "<S>top, <N>onstop, <ENTER> to continue";
constexpr int kMorePromptLength = sizeof(kMorePrompt) - 1;

enum class MoreAnswer { Stop, NonStop, Continue };

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

MoreAnswer MorePrompt() {
  int fg = DoorGetForeground();
  int bg = DoorGetBackground();
  DoorSetColor(15, 0);
  DoorWrite(kMorePrompt);
  DoorSetColor(fg, bg);
  uint8_t key;
  do {
    key = Upper(DoorReadKey());
  } while (key != 'S' && key != 'N' && key != kCr);
  if (key == 'S') return MoreAnswer::Stop;
  std::string rubout;
  for (int i = 0; i < kMorePromptLength; ++i) rubout += "\b \b";
  DoorWrite(rubout);
  return key == 'N' ? MoreAnswer::NonStop : MoreAnswer::Continue;
}

// The caller hung up: the line throws away whatever is sent, so the rest of a long
// screen is not worth reading; the next wait for a key ends the call.
bool CallerGone() {
  return Caller.BaudRate != 0 && !SerialCarrier();
}

}  // namespace

const std::string& MorePromptText() {
  static const std::string text = kMorePrompt;
  return text;
}

std::string PlainTwinName(const std::string& name) {
  size_t n = name.size();
  if (n < 4 || name[n - 4] != '.' || Upper(static_cast<uint8_t>(name[n - 3])) != 'A' ||
      Upper(static_cast<uint8_t>(name[n - 2])) != 'N' ||
      Upper(static_cast<uint8_t>(name[n - 1])) != 'S')
    return std::string();
  return name.substr(0, n - 3) + (name[n - 3] == 'a' ? "asc" : "ASC");
}

namespace {

void Show(ScreenReader& file, bool paged) {
  int lines = 0;
  bool NonStop = false;
  std::string piece;
  for (;;) {
    if (CallerGone()) return;
    // A long line goes out whole, piece by piece, and still counts as one line.
    while (!file.ReadPiece(piece)) {
      DoorWrite(piece);
      if (CallerGone()) return;
    }
    DoorWriteLn(piece);
    ++lines;
    if (paged && lines == kLinesPerPage && !NonStop) {
      lines = 0;
      MoreAnswer answer = MorePrompt();
      if (answer == MoreAnswer::Stop) return;
      if (answer == MoreAnswer::NonStop) NonStop = true;
    }
    if (file.AtEnd()) return;
  }
}

}  // namespace

void ShowScreenFile(const std::string& name, bool paged) {
  // A caller without ANSI gets the plain twin where the folder holds one, as boards
  // do; the file system finds it in any case.
  if (!Caller.AnsiGraphics) {
    std::string twin = PlainTwinName(name);
    if (!twin.empty()) {
      ScreenReader file(twin);
      if (file.IsOpen()) return Show(file, paged);
    }
  }
  ScreenReader file(name);
  if (file.IsOpen()) Show(file, paged);
}

}  // namespace door
