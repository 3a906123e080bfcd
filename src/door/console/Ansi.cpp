#include "door/console/Ansi.h"

#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "pc/Colour.h"

namespace door {

namespace {
struct AnsiState {
  std::string AnsiSeq;
  int16_t SavedCursorRow = 1;
  int16_t SavedCursorCol = 1;
};
AnsiState state;
std::string& AnsiSeq = state.AnsiSeq;
int16_t& SavedCursorRow = state.SavedCursorRow;
int16_t& SavedCursorCol = state.SavedCursorCol;

constexpr uint8_t kEsc = 27;
constexpr size_t kMaxSeq = 255;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void Append(char c) {
  if (AnsiSeq.size() < kMaxSeq) AnsiSeq += c;
}

// Reads the decimal number at the front of `text` and removes it; 0 when no
// digit stands there. The value wraps as a 16-bit word would.
uint16_t TakeLeadingNumber(std::string& text) {
  uint16_t value = 0;
  size_t i = 0;
  while (i < text.size() && IsDigit(text[i])) {
    value = static_cast<uint16_t>(value * 10 + (text[i] - '0'));
    ++i;
  }
  text.erase(0, i);
  return value;
}

void MoveBy(int dx, int dy) {
  GotoXY(WhereX() + dx, WhereY() + dy);
}

void ApplySgr(uint16_t n) {
  if (n == 0)
    CurrentAttr = 0x07;
  else if (n == 1)
    CurrentAttr |= 0x08;
  else if (n == 5)
    CurrentAttr |= 0x80;
  else if (n >= 30 && n <= 37)
    CurrentAttr = static_cast<uint8_t>((CurrentAttr & ~0x07) |
                                       pc::AnsiToPcColour(static_cast<uint8_t>(n - 30)));
  else if (n >= 40 && n <= 47)
    CurrentAttr = static_cast<uint8_t>((CurrentAttr & ~0x70) |
                                       pc::AnsiToPcColour(static_cast<uint8_t>(n - 40)) << 4);
}

void Plain(uint8_t c) {
  switch (c) {
    case kEsc:
      AnsiSeq.assign(1, static_cast<char>(kEsc));
      return;
    case 0:
      return;
    case 8:
    case 127:
      if (WhereX() > 1) ConWrite(std::string("\b \b"));
      return;
    case 9:
      do {
        ConWrite(uint8_t{' '});
      } while (WhereX() % 8 != 1);
      return;
    case 12:
      ClrScr();
      return;
    default:
      ConWrite(c);
  }
}

void EscapeSeen(uint8_t c) {
  if (c == '[') {
    Append('[');
    return;
  }
  ConWrite(kEsc);
  if (c == kEsc) return;  // the new ESC is the pending one now
  AnsiSeq.clear();
  ConWrite(c);
}

void IntroducerSeen(uint8_t c) {
  if (IsDigit(static_cast<char>(c))) {
    Append(static_cast<char>(c));
    return;
  }
  AnsiSeq.clear();
  switch (c) {
    case 's':
      SavedCursorRow = static_cast<int16_t>(WhereY());
      SavedCursorCol = static_cast<int16_t>(WhereX());
      break;
    case 'u':
      GotoXY(SavedCursorCol, SavedCursorRow);
      break;
    case 'K':
      ClrEol();
      break;
    case 'H':
    case 'F':
      GotoXY(1, 1);
      break;
    case 'A':
      MoveBy(0, -1);
      break;
    case 'B':
      MoveBy(0, 1);
      break;
    case 'C':
      MoveBy(1, 0);
      break;
    case 'D':
      MoveBy(-1, 0);
      break;
    default:
      break;  // abandoned; the character is swallowed
  }
}

void FinalCharacter(char final) {
  std::string p = AnsiSeq.substr(2);
  AnsiSeq.clear();
  switch (final) {
    case 'A':
      MoveBy(0, -TakeLeadingNumber(p));
      break;
    case 'B':
      MoveBy(0, TakeLeadingNumber(p));
      break;
    case 'C':
      MoveBy(TakeLeadingNumber(p), 0);
      break;
    case 'D':
      MoveBy(-TakeLeadingNumber(p), 0);
      break;
    case 'H':
    case 'F': {
      int row = TakeLeadingNumber(p);
      if (p.empty() || p[0] != ';') {
        GotoXY(1, row);
      } else {
        p.erase(0, 1);
        if (!p.empty() && IsDigit(p[0])) GotoXY(TakeLeadingNumber(p), row);
      }
      break;
    }
    case 'J':
      if (TakeLeadingNumber(p) == 2) ClrScr();
      break;
    case 'm':
      for (;;) {
        ApplySgr(TakeLeadingNumber(p));
        if (p.empty() || p[0] != ';') break;
        p.erase(0, 1);
      }
      break;
    default:
      break;  // device status requests, modes and the rest: nothing
  }
}

void Parameters(uint8_t c) {
  char ch = static_cast<char>(c);
  if (IsDigit(ch) || ch == ';') {
    Append(ch);
    return;
  }
  FinalCharacter(ch);
}

}  // namespace

void AnsiPutChar(uint8_t c) {
  switch (AnsiSeq.size()) {
    case 0:
      Plain(c);
      break;
    case 1:
      EscapeSeen(c);
      break;
    case 2:
      IntroducerSeen(c);
      break;
    default:
      Parameters(c);
      break;
  }
}

void AnsiPutString(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // A run of bytes that the plain state hands straight to the console goes
    // there in one write; the result is the same as one character at a time.
    if (AnsiSeq.empty()) {
      size_t j = i;
      while (j < n) {
        uint8_t c = static_cast<uint8_t>(text[j]);
        if (c == kEsc || c == 0 || c == 8 || c == 9 || c == 12 || c == 127) break;
        ++j;
      }
      if (j > i) {
        ConWrite(std::string_view(text).substr(i, j - i));
        i = j;
        continue;
      }
    }
    AnsiPutChar(static_cast<uint8_t>(text[i]));
    ++i;
  }
}

bool AnsiSequenceOpen() {
  return !AnsiSeq.empty();
}

void ResetAnsiState() {
  state = AnsiState{};
}

const ModuleReset kReset(&ResetAnsiState);

}  // namespace door
