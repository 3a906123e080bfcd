#include "host/terminal/Keys.h"

#include <array>

#include "host/system/Cp437.h"

namespace host {
namespace {

constexpr uint8_t kEsc = 0x1B;

// US layout: the scan code of the key that types each ASCII character.
constexpr std::array<uint8_t, 128> MakeScanTable() {
  std::array<uint8_t, 128> t{};
  struct Row {
    const char* plain;
    const char* shifted;
    uint8_t first;
  };
  constexpr Row rows[] = {
      {"1234567890-=", "!@#$%^&*()_+", 0x02},
      {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
      {"zxcvbnm,./", "ZXCVBNM<>?", 0x2C},
  };
  for (const Row& r : rows) {
    for (int i = 0; r.plain[i] != 0; ++i) {
      t[static_cast<uint8_t>(r.plain[i])] = static_cast<uint8_t>(r.first + i);
      t[static_cast<uint8_t>(r.shifted[i])] = static_cast<uint8_t>(r.first + i);
    }
  }
  t['\\'] = t['|'] = 0x2B;
  t[' '] = 0x39;
  return t;
}
constexpr std::array<uint8_t, 128> kScan = MakeScanTable();

uint16_t Word(uint8_t scan, uint8_t ch) {
  return static_cast<uint16_t>(scan << 8 | ch);
}

void Emit(std::vector<pc::KeyEvent>& out, uint16_t word) {
  out.push_back(pc::KeyEvent{word});
}

// Alt with a typing key: the character is 0; the top row has its own codes.
uint16_t AltWord(uint8_t c) {
  uint8_t scan = c < 128 ? kScan[c] : 0;
  if (scan == 0) return 0;
  if (c == ' ') return Word(0x39, ' ');
  if (scan >= 0x02 && scan <= 0x0D) return Word(static_cast<uint8_t>(0x76 + scan), 0);
  return Word(scan, 0);
}

enum class Key : uint8_t {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kNone,
};

struct KeyCodes {
  uint8_t plain, shift, ctrl, alt;
};

// Scan codes with character 0, as the BIOS reports them for each modifier.
constexpr KeyCodes kKeyCodes[] = {
    {0x48, 0x48, 0x8D, 0x98},  // up
    {0x50, 0x50, 0x91, 0xA0},  // down
    {0x4B, 0x4B, 0x73, 0x9B},  // left
    {0x4D, 0x4D, 0x74, 0x9D},  // right
    {0x47, 0x47, 0x77, 0x97},  // home
    {0x4F, 0x4F, 0x75, 0x9F},  // end
    {0x49, 0x49, 0x84, 0x99},  // page up
    {0x51, 0x51, 0x76, 0xA1},  // page down
    {0x52, 0x52, 0x92, 0xA2},  // insert
    {0x53, 0x53, 0x93, 0xA3},  // delete
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};

// xterm's modifier parameter minus one: 1 shift, 2 alt, 4 ctrl, 8 meta.
uint16_t KeyWord(Key k, int mods) {
  if (k == Key::kNone) return 0;
  const KeyCodes& c = kKeyCodes[static_cast<int>(k)];
  if (mods & (2 | 8)) return Word(c.alt, 0);
  if (mods & 4) return Word(c.ctrl, 0);
  if (mods & 1) return Word(c.shift, 0);
  return Word(c.plain, 0);
}

Key TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return Key::kHome;
    case 2:
      return Key::kIns;
    case 3:
      return Key::kDel;
    case 4:
    case 8:
      return Key::kEnd;
    case 5:
      return Key::kPgUp;
    case 6:
      return Key::kPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<Key>(static_cast<int>(Key::kF1) + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<Key>(static_cast<int>(Key::kF6) + n - 17);
    case 23:
      return Key::kF11;
    case 24:
      return Key::kF12;
    default:
      return Key::kNone;
  }
}

Key LetterKey(uint8_t f) {
  switch (f) {
    case 'A':
      return Key::kUp;
    case 'B':
      return Key::kDown;
    case 'C':
      return Key::kRight;
    case 'D':
      return Key::kLeft;
    case 'H':
      return Key::kHome;
    case 'F':
      return Key::kEnd;
    case 'P':
      return Key::kF1;
    case 'Q':
      return Key::kF2;
    case 'R':
      return Key::kF3;
    case 'S':
      return Key::kF4;
    default:
      return Key::kNone;
  }
}

// The application keypad (ESC O j .. ESC O y) types its characters.
uint16_t KeypadWord(uint8_t f) {
  static constexpr uint8_t kDigitScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                             0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (f >= 'p' && f <= 'y') return Word(kDigitScan[f - 'p'], static_cast<uint8_t>('0' + f - 'p'));
  switch (f) {
    case 'M':
      return Word(0x1C, 0x0D);
    case 'j':
      return Word(0x37, '*');
    case 'k':
      return Word(0x4E, '+');
    case 'l':
      return Word(0x33, ',');
    case 'm':
      return Word(0x4A, '-');
    case 'n':
      return Word(0x53, '.');
    case 'o':
      return Word(0x35, '/');
    case 'X':
      return Word(0x0D, '=');
    default:
      return 0;
  }
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, size_t n, int64_t now_us,
                      std::vector<pc::KeyEvent>& out) {
  Expire(now_us, out);
  for (size_t i = 0; i < n; ++i) Step(bytes[i], out);
  if (state_ != State::kGround) held_since_us_ = now_us;
}

void KeyDecoder::Expire(int64_t now_us, std::vector<pc::KeyEvent>& out) {
  if (state_ == State::kGround || now_us < held_since_us_ + kHoldUs) return;
  // Alt+[ and Alt+Shift+O look like the start of a sequence until time tells.
  if (state_ == State::kEsc) {
    Emit(out, Word(0x01, kEsc));
  } else if (len_ == 0 && !overflow_ && state_ == State::kCsi) {
    Emit(out, AltWord('['));
  } else if (len_ == 0 && !overflow_ && state_ == State::kSs3) {
    Emit(out, AltWord('O'));
  }
  Reset();
}

int64_t KeyDecoder::NextEventUs() const {
  return state_ == State::kGround ? 0 : held_since_us_ + kHoldUs;
}

void KeyDecoder::Step(uint8_t b, std::vector<pc::KeyEvent>& out) {
  switch (state_) {
    case State::kGround:
      return Ground(b, out);
    case State::kEsc:
      return AfterEsc(b, out);
    case State::kCsi:
    case State::kSs3:
      return InSequence(b, out);
    case State::kLinuxFn:
      return AfterLinuxFn(b, out);
    case State::kMouse:
      if (--need_ == 0) Reset();
      return;
    case State::kUtf8:
      return InUtf8(b, out);
  }
}

void KeyDecoder::AfterEsc(uint8_t b, std::vector<pc::KeyEvent>& out) {
  after_cr_ = false;
  if (b == kEsc) {
    Emit(out, Word(0x01, kEsc));
  } else if (b == '[') {
    state_ = State::kCsi;
  } else if (b == 'O') {
    state_ = State::kSs3;
  } else if (b == 0x0D) {
    Emit(out, Word(0x1C, 0));
    Reset();
  } else if (b == 0x7F || b == 0x08) {
    Emit(out, Word(0x0E, 0));
    Reset();
  } else if (b == 0x09) {
    Emit(out, Word(0xA5, 0));
    Reset();
  } else if (b < 0x20) {
    // Not an Alt key: the ESC was pressed on its own, and Ctrl-C must not be lost.
    Emit(out, Word(0x01, kEsc));
    Reset();
    Ground(b, out);
  } else if (b < 0x7F) {
    if (uint16_t w = AltWord(b)) Emit(out, w);
    Reset();
  } else {
    // Alt with a character the PC has no Alt code for: keep the character.
    Reset();
    Ground(b, out);
  }
}

void KeyDecoder::InSequence(uint8_t b, std::vector<pc::KeyEvent>& out) {
  if (state_ == State::kCsi && len_ == 0 && !overflow_ && b == '[') {
    state_ = State::kLinuxFn;
  } else if (b >= 0x20 && b <= 0x3F) {
    if (len_ < sizeof params_) {
      params_[len_++] = b;
    } else {
      overflow_ = true;
    }
  } else if (b >= 0x40 && b <= 0x7E) {
    Finish(b, out);
  } else {
    // A control byte breaks the sequence off; the byte itself still counts.
    Reset();
    Ground(b, out);
  }
}

void KeyDecoder::AfterLinuxFn(uint8_t b, std::vector<pc::KeyEvent>& out) {
  if (b >= 'A' && b <= 'E') {
    Emit(out, Word(static_cast<uint8_t>(0x3B + b - 'A'), 0));
    Reset();
  } else if (b >= 0x40 && b <= 0x7E) {
    Reset();
  } else {
    Reset();
    Ground(b, out);
  }
}

void KeyDecoder::InUtf8(uint8_t b, std::vector<pc::KeyEvent>& out) {
  if (!Utf8Decoder::IsContinuation(b)) {
    Reset();
    Ground(b, out);
    return;
  }
  int32_t u = utf8_.Feed(b);
  if (u == Utf8Decoder::kMore) return;
  if (u != Utf8Decoder::kInvalid) {
    int c = UnicodeToCp437(static_cast<char32_t>(u));
    if (c > 0) Emit(out, Word(0, static_cast<uint8_t>(c)));
  }
  Reset();
}

void KeyDecoder::Ground(uint8_t b, std::vector<pc::KeyEvent>& out) {
  bool after_cr = after_cr_;
  after_cr_ = b == 0x0D;
  if (b >= 0x20 && b < 0x7F) {
    Emit(out, Word(kScan[b], b));
    return;
  }
  if (b >= 0x80) {
    // A stray continuation or a byte UTF-8 never uses is dropped.
    if (utf8_.Feed(b) == Utf8Decoder::kMore) state_ = State::kUtf8;
    return;
  }
  switch (b) {
    case kEsc:
      state_ = State::kEsc;
      return;
    case 0x03:
      out.push_back(pc::KeyEvent{0, true});
      return;
    case 0x0D:
      Emit(out, Word(0x1C, 0x0D));
      return;
    case 0x0A:
      if (!after_cr) Emit(out, Word(0x1C, 0x0D));
      return;
    case 0x08:
    case 0x7F:
      Emit(out, Word(0x0E, 0x08));
      return;
    case 0x09:
      Emit(out, Word(0x0F, 0x09));
      return;
    case 0x00:
      Emit(out, Word(0x03, 0));
      return;
    case 0x1C:
      Emit(out, Word(0x2B, b));
      return;
    case 0x1D:
      Emit(out, Word(0x1B, b));
      return;
    case 0x1E:
      Emit(out, Word(0x07, b));
      return;
    case 0x1F:
      Emit(out, Word(0x0C, b));
      return;
    default:  // Ctrl with a letter
      Emit(out, Word(kScan['a' + b - 1], b));
      return;
  }
}

void KeyDecoder::Finish(uint8_t f, std::vector<pc::KeyEvent>& out) {
  bool ss3 = state_ == State::kSs3;
  if (overflow_) return Reset();
  if (!ss3 && f == 'M' && len_ == 0) {
    // An old-style mouse report carries three raw bytes after the final.
    state_ = State::kMouse;
    need_ = 3;
    return;
  }
  int nums[2] = {0, 0};
  int count = 0;
  for (uint8_t i = 0; i < len_; ++i) {
    uint8_t c = params_[i];
    if (c == ';') {
      if (++count >= 2) return Reset();
    } else if (c >= '0' && c <= '9') {
      nums[count] = nums[count] * 10 + (c - '0');
      if (nums[count] > 999) return Reset();
    } else {
      return Reset();  // private or intermediate bytes: nothing a key sends here
    }
  }
  int params = len_ == 0 ? 0 : count + 1;
  // Keys number their modifiers 2..16; anything else is a report, such as a cursor
  // position (ESC [ row ; col R), that merely ends like a key.
  int mod = params == 2 ? nums[1] : (params == 1 && f != '~' ? nums[0] : 0);
  if (params == 2 && f != '~' && nums[0] > 1) mod = -1;
  if (mod > 16 || (params > 0 && mod == 1)) mod = -1;
  uint16_t word = 0;
  if (mod < 0) {
    // swallowed
  } else if (f == '~' && !ss3) {
    word = KeyWord(TildeKey(nums[0]), mod > 0 ? mod - 1 : 0);
  } else if (f == 'Z' && !ss3 && params == 0) {
    word = Word(0x0F, 0);
  } else if (Key k = LetterKey(f); k != Key::kNone) {
    word = KeyWord(k, mod > 0 ? mod - 1 : 0);
  } else if (ss3 && params == 0) {
    word = KeypadWord(f);
  }
  if (word != 0) Emit(out, word);
  Reset();
}

}  // namespace host
