#include "host/win/ConsoleKeys.h"

#include <string>

#include "host/system/Cp437.h"

namespace host::win {
namespace {

constexpr uint8_t kEsc = 0x1B;

// The xterm form of a key that types no character: CSI, its number or letter.
struct NamedKey {
  uint16_t vk;
  int number;  // ESC [ number ~ (0: a letter key)
  char letter;
};

constexpr NamedKey kNamedKeys[] = {
    {0x26, 0, 'A'}, {0x28, 0, 'B'}, {0x27, 0, 'C'}, {0x25, 0, 'D'},  // arrows
    {0x24, 0, 'H'}, {0x23, 0, 'F'},                                  // home, end
    {0x21, 5, 0},   {0x22, 6, 0},   {0x2D, 2, 0},   {0x2E, 3, 0},    // pages, ins, del
    {0x70, 0, 'P'}, {0x71, 0, 'Q'}, {0x72, 0, 'R'}, {0x73, 0, 'S'},  // F1..F4
    {0x74, 15, 0},  {0x75, 17, 0},  {0x76, 18, 0},  {0x77, 19, 0},   // F5..F8
    {0x78, 20, 0},  {0x79, 21, 0},  {0x7A, 23, 0},  {0x7B, 24, 0},   // F9..F12
};

constexpr uint16_t kVkCancel = 0x03;  // Ctrl-Break
constexpr uint16_t kVkAlt = 0x12;

const NamedKey* FindNamed(uint16_t vk) {
  for (const NamedKey& k : kNamedKeys)
    if (k.vk == vk) return &k;
  return nullptr;
}

void AppendUtf8Char(std::string& out, char32_t u) {
  AppendUtf8(out, u);
}

}  // namespace

void ConsoleKeyMapper::Map(const ConsoleKey& key, std::vector<pc::KeyEvent>& out) {
  // A character typed as Alt and its code on the keypad comes with Alt's release.
  if (!key.down && key.vk == kVkAlt && key.ch != 0) {
    ConsoleKey typed = key;
    typed.down = true;
    typed.state = 0;
    typed.repeat = 1;
    Map(typed, out);
    return;
  }
  if (!key.down) return;
  using namespace key_state;
  bool alt = (key.state & (kLeftAlt | kRightAlt)) != 0;
  bool ctrl = (key.state & (kLeftCtrl | kRightCtrl)) != 0;
  bool shift = (key.state & kShift) != 0;
  // AltGr is Ctrl and right Alt at once: it types a character, it is no Alt key.
  bool alt_gr = (key.state & kRightAlt) && (key.state & kLeftCtrl) && key.ch != 0;
  std::string bytes;
  if (key.vk == kVkCancel) {
    for (int i = 0; i < key.repeat; ++i) out.push_back(pc::KeyEvent{0, true});
    return;
  }
  if (const NamedKey* named = key.ch == 0 ? FindNamed(key.vk) : nullptr) {
    int mods = (shift ? 1 : 0) | (alt ? 2 : 0) | (ctrl ? 4 : 0);
    bytes = "\x1b[";
    if (named->number != 0) {
      bytes += std::to_string(named->number);
      if (mods) bytes += ";" + std::to_string(mods + 1);
      bytes += '~';
    } else {
      if (mods) bytes += "1;" + std::to_string(mods + 1);
      bytes += named->letter;
    }
  } else if (key.ch != 0 || key.vk == kEsc) {
    // Wine's console gives Esc with no character, Windows' with ESC.
    char32_t u = key.ch != 0 ? key.ch : kEsc;
    if (key.ch >= 0xD800 && key.ch < 0xDC00) {
      high_surrogate_ = key.ch;  // the other half comes in the next record
      return;
    }
    if (key.ch >= 0xDC00 && key.ch < 0xE000) {
      if (high_surrogate_ == 0) return;
      u = 0x10000 + ((char32_t{high_surrogate_} - 0xD800) << 10) + (key.ch - 0xDC00);
    }
    high_surrogate_ = 0;
    if (u == kEsc) {
      // Held by the decoder until time tells; a console's Esc is the key itself.
      for (int i = 0; i < key.repeat; ++i) out.push_back(pc::KeyEvent{0x011B});
      return;
    }
    if (u == 0x09 && shift) {
      bytes = "\x1b[Z";
    } else {
      if (alt && !alt_gr) bytes += static_cast<char>(kEsc);
      AppendUtf8Char(bytes, u);
    }
  } else {
    return;  // a modifier alone, a dead key
  }
  for (int i = 0; i < key.repeat; ++i)
    decoder_.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, out);
}

}  // namespace host::win
