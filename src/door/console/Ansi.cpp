#include "door/console/Ansi.h"

#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "pc/Colour.h"

namespace door {

namespace {

constexpr uint8_t kEsc = 27;
// A sequence is kept up to 255 characters with its ESC and '['; what follows of its
// parameters is dropped, its final character still ends it.
constexpr uint8_t kMaxParameters = 253;

// Where the interpreter stands between two characters.
enum class AnsiStage : uint8_t {
  kText,        // plain text
  kEscape,      // ESC came
  kIntroducer,  // ESC [ came
  kParameters,  // ESC [ and a digit came: digits and semicolons until the final
};

struct AnsiState {
  AnsiStage stage = AnsiStage::kText;
  uint8_t length = 0;  // of parameters
  char parameters[kMaxParameters] = {};
  int16_t saved_row = 1;
  int16_t saved_col = 1;
};
AnsiState state;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void Keep(char c) {
  if (state.length < kMaxParameters) state.parameters[state.length++] = c;
}

// The parameters of a finished sequence, read from the front.
class Parameters {
 public:
  Parameters(const char* p, size_t n) : at_(p), end_(p + n) {}
  // The decimal number that stands next, 0 when no digit does; it wraps as a 16-bit
  // word would.
  uint16_t Number() {
    uint16_t value = 0;
    for (; at_ < end_ && IsDigit(*at_); ++at_)
      value = static_cast<uint16_t>(value * 10 + (*at_ - '0'));
    return value;
  }
  // Steps over the semicolon that stands next; false when none does.
  bool Separator() {
    if (at_ == end_ || *at_ != ';') return false;
    ++at_;
    return true;
  }
  bool DigitNext() const { return at_ < end_ && IsDigit(*at_); }

 private:
  const char* at_;
  const char* end_;
};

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
      state.stage = AnsiStage::kEscape;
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
    state.stage = AnsiStage::kIntroducer;
    return;
  }
  ConWrite(kEsc);
  if (c == kEsc) return;  // the new ESC is the pending one now
  state.stage = AnsiStage::kText;
  ConWrite(c);
}

void IntroducerSeen(uint8_t c) {
  if (IsDigit(static_cast<char>(c))) {
    state.stage = AnsiStage::kParameters;
    state.length = 0;
    Keep(static_cast<char>(c));
    return;
  }
  state.stage = AnsiStage::kText;
  switch (c) {
    case 's':
      state.saved_row = static_cast<int16_t>(WhereY());
      state.saved_col = static_cast<int16_t>(WhereX());
      break;
    case 'u':
      GotoXY(state.saved_col, state.saved_row);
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

// `n` characters of parameters, at most kMaxParameters of them.
void FinalCharacter(const char* parameters, size_t n, char final) {
  state.stage = AnsiStage::kText;
  Parameters p(parameters, n);
  switch (final) {
    case 'A':
      MoveBy(0, -p.Number());
      break;
    case 'B':
      MoveBy(0, p.Number());
      break;
    case 'C':
      MoveBy(p.Number(), 0);
      break;
    case 'D':
      MoveBy(-p.Number(), 0);
      break;
    case 'H':
    case 'F': {
      int row = p.Number();
      if (!p.Separator()) {
        GotoXY(1, row);
      } else if (p.DigitNext()) {
        GotoXY(p.Number(), row);
      }
      break;
    }
    case 'J':
      if (p.Number() == 2) ClrScr();
      break;
    case 'm':
      do {
        ApplySgr(p.Number());
      } while (p.Separator());
      break;
    default:
      break;  // device status requests, modes and the rest: nothing
  }
}

void InParameters(uint8_t c) {
  char ch = static_cast<char>(c);
  if (IsDigit(ch) || ch == ';') {
    Keep(ch);
    return;
  }
  FinalCharacter(state.parameters, state.length, ch);
}

// ESC and the controls that Plain() acts on rather than writing them.
bool EndsPlainRun(uint8_t c) {
  return c == kEsc || c == 0 || c == 8 || c == 9 || c == 12 || c == 127;
}

}  // namespace

void AnsiPutChar(uint8_t c) {
  switch (state.stage) {
    case AnsiStage::kText:
      Plain(c);
      break;
    case AnsiStage::kEscape:
      EscapeSeen(c);
      break;
    case AnsiStage::kIntroducer:
      IntroducerSeen(c);
      break;
    case AnsiStage::kParameters:
      InParameters(c);
      break;
  }
}

void AnsiPutString(const std::string& text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (state.stage == AnsiStage::kText) {
      // A run of bytes that the plain state hands straight to the console goes
      // there in one write; the result is the same as one character at a time.
      size_t j = i;
      while (j < n && !EndsPlainRun(static_cast<uint8_t>(p[j]))) ++j;
      if (j > i) {
        ConWrite(std::string_view(p + i, j - i));
        i = j;
        continue;
      }
      // A sequence with parameters that ends within the text is read where it stands,
      // as the one-character path would keep it.
      if (p[i] == kEsc && n - i > 2 && p[i + 1] == '[' && IsDigit(p[i + 2])) {
        size_t end = i + 3;
        while (end < n && (IsDigit(p[end]) || p[end] == ';')) ++end;
        if (end < n) {
          size_t length = end - (i + 2);
          FinalCharacter(p + i + 2, length < kMaxParameters ? length : kMaxParameters, p[end]);
          i = end + 1;
          continue;
        }
      }
    }
    AnsiPutChar(static_cast<uint8_t>(p[i]));
    ++i;
  }
}

bool AnsiSequenceOpen() {
  return state.stage != AnsiStage::kText;
}

void ResetAnsiState() {
  state = AnsiState{};
}

const ModuleReset kReset(&ResetAnsiState);

}  // namespace door
