// The Windows console's pure parts: key records to BIOS words, the PC's cells to console
// cells, and which kinds of line a Windows door takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/win/ConsoleCells.h"
#include "host/win/ConsoleKeys.h"
#include "host/win/LineKinds.h"

namespace {

using host::win::ConsoleKey;
namespace ks = host::win::key_state;

// One above the largest 16-bit word, so a break cannot be mistaken for a key's BIOS word.
constexpr uint32_t kBreak = 0x10000;

// One mapper takes the whole list, so state carried from record to record, such as a held Alt or
// half a character, works as in a live session. Each call makes a new mapper, so cases cannot
// affect one another.
std::vector<uint32_t> Map(std::vector<ConsoleKey> keys) {
  host::win::ConsoleKeyMapper mapper;
  std::vector<pc::KeyEvent> out;
  for (const ConsoleKey& k : keys) mapper.Map(k, out);
  std::vector<uint32_t> words;
  for (const pc::KeyEvent& e : out) words.push_back(e.ctrl_break ? kBreak : e.word);
  return words;
}

// The press flag and the repeat count keep their defaults, which make the record one press; tests
// of releases and repeats change them afterwards.
ConsoleKey Key(uint16_t vk, char16_t ch, uint32_t state = 0) {
  ConsoleKey k;
  k.vk = vk;
  k.ch = ch;
  k.state = state;
  return k;
}

struct KeyCase {
  const char* name;
  ConsoleKey key;
  // Empty when the key must give nothing.
  std::vector<uint32_t> words;
};

// A BIOS word has the scan code in its high byte and the character in its low byte: 'a' is 0x1E61,
// scan code 1Eh and character 61h. Function keys and Alt combinations have no character, so Alt-D
// gives 0x2000 although its record carries 'd'. AltGr arrives as right Alt with left Ctrl, and
// there the character wins: AltGr-Q gives '@' as 0x0340, not an Alt-Q. A character with no key of
// its own, like é, has scan code 0.
TEST(WinConsoleKeys, EachKeyGivesTheBiosWordOfThePosixHost) {
  const KeyCase cases[] = {
      // The sysop's keys.
      {"F6", Key(0x75, 0), {0x4000}},
      {"F7", Key(0x76, 0), {0x4100}},
      {"F9", Key(0x78, 0), {0x4300}},
      {"F10", Key(0x79, 0), {0x4400}},
      {"HOME", Key(0x24, 0), {0x4700}},
      {"HOME on the keypad, NumLock off", Key(0x24, 0, 0), {0x4700}},
      {"Alt-D", Key(0x44, u'd', ks::kLeftAlt), {0x2000}},
      {"Alt-D, right Alt", Key(0x44, u'd', ks::kRightAlt), {0x2000}},
      {"Ctrl-C", Key(0x43, 0x03, ks::kLeftCtrl), {kBreak}},
      {"Ctrl-Break", Key(0x03, 0, ks::kRightCtrl), {kBreak}},
      // Modifiers on the named keys.
      {"Shift-F1", Key(0x70, 0, ks::kShift), {0x5400}},
      {"Ctrl-F10", Key(0x79, 0, ks::kLeftCtrl), {0x6700}},
      {"Alt-F4", Key(0x73, 0, ks::kLeftAlt), {0x6B00}},
      {"Ctrl-Home", Key(0x24, 0, ks::kRightCtrl | ks::kEnhanced), {0x7700}},
      {"Up", Key(0x26, 0, ks::kEnhanced), {0x4800}},
      {"Page Down", Key(0x22, 0), {0x5100}},
      {"Delete", Key(0x2E, 0), {0x5300}},
      {"F12", Key(0x7B, 0), {0x8600}},
      // Typed characters.
      {"a", Key(0x41, u'a'), {0x1E61}},
      {"Shift-A", Key(0x41, u'A', ks::kShift), {0x1E41}},
      {"Enter", Key(0x0D, u'\r'), {0x1C0D}},
      {"Backspace", Key(0x08, 0x08), {0x0E08}},
      {"Tab", Key(0x09, u'\t'), {0x0F09}},
      {"Shift-Tab", Key(0x09, u'\t', ks::kShift), {0x0F00}},
      {"Esc, at once", Key(0x1B, 0x1B), {0x011B}},
      {"Esc as Wine's console gives it, with no character", Key(0x1B, 0), {0x011B}},
      {"Ctrl-A", Key(0x41, 0x01, ks::kLeftCtrl), {0x1E01}},
      {"5 on the keypad, NumLock on", Key(0x65, u'5'), {0x0635}},
      {"AltGr-Q types @ (German layout)", Key(0x51, u'@', ks::kRightAlt | ks::kLeftCtrl), {0x0340}},
      {"é as the PC's 82h", Key(0xDE, u'\u00e9'), {0x0082}},
      {"a character the PC has not", Key(0, u'\u20ac'), {}},
      // Nothing.
      {"Shift alone", Key(0x10, 0, ks::kShift), {}},
      {"Alt alone", Key(0x12, 0, ks::kLeftAlt), {}},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(Map({c.key}), c.words) << c.name;
}

// Windows reports a release as a record too, and may fold the repeats of a held key into one
// record with a count. The release gives no word, and a count of 3 gives three equal words.
TEST(WinConsoleKeys, OnlyPressesCountEachRepeatOnce) {
  ConsoleKey up = Key(0x78, 0);
  up.down = false;
  EXPECT_EQ(Map({up}), std::vector<uint32_t>{});
  ConsoleKey held = Key(0x41, u'a');
  held.repeat = 3;
  EXPECT_EQ(Map({held}), (std::vector<uint32_t>{0x1E61, 0x1E61, 0x1E61}));
}

TEST(WinConsoleKeys, AltAndACodeOnTheKeypadTypeTheCharacterAtAltsRelease) {
  // Alt, 1 3 0 on the keypad: é, given with the release of Alt.
  ConsoleKey alt = Key(0x12, 0, ks::kLeftAlt);
  // One digit stands for the whole code, because the character itself comes in the record of Alt's
  // release. The digit carries no character and must give no word of its own, or the result would
  // hold two.
  ConsoleKey digit = Key(0x61, 0, ks::kLeftAlt);
  // This is the exception to the rule that releases count for nothing: Alt's release counts when
  // it carries a character. The state is 0 because Alt is already up in this record.
  ConsoleKey release = Key(0x12, u'\u00e9');
  release.down = false;
  EXPECT_EQ(Map({alt, digit, release}), std::vector<uint32_t>{0x0082});
}

// A record's character is one UTF-16 unit, so a character above U+FFFF takes a high half (0xD83D)
// and a low half (0xDE00). Neither may turn into a key or spoil the 'a' after them.
TEST(WinConsoleKeys, ACharacterBeyondTheBmpComesInTwoRecords) {
  // U+1F600 has no PC character: both halves are swallowed, and what follows is whole.
  EXPECT_EQ(Map({Key(0, 0xD83D), Key(0, 0xDE00), Key(0x41, u'a')}), std::vector<uint32_t>{0x1E61});
  // A lone low half is dropped.
  EXPECT_EQ(Map({Key(0, 0xDE00), Key(0x42, u'b')}), std::vector<uint32_t>{0x3062});
}

// The low four bits of a PC attribute are the foreground and bits 4 to 6 the background; bit 7 is
// blink or a brighter background, as the blink flag says. So 0x9F becomes 0x1F with blink on,
// losing bit 7, and stays 0x9F with blink off. In monochrome the attribute selects a style and not
// colours, which is why 0x01 gives normal text with an underline.
TEST(WinConsoleCells, AttributesKeepThePcColoursAndTheBlinkBitItsMeaning) {
  using host::win::ConsoleAttribute;
  struct {
    uint8_t attr;
    bool mono, blink;
    uint16_t want;
  } cases[] = {
      {0x1F, false, true, 0x1F},   // bright white on blue: the console numbers colours as the PC
      {0x9F, false, true, 0x1F},   // blinking: the console has no blink
      {0x9F, false, false, 0x9F},  // blink off: bit 7 is a bright background
      {0x4E, false, true, 0x4E},
      {0x07, true, true, 0x07},  // monochrome: normal
      {0x0F, true, true, 0x0F},  // bright
      {0x70, true, true, 0x70},  // reverse
      {0x01, true, true, 0x07 | host::win::kUnderscore},
      {0x00, true, true, 0x00},  // invisible
      {0x44, true, true, 0x07},  // colours the adapter has not: normal
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConsoleAttribute(c.attr, c.mono, c.blink), c.want)
        << std::hex << int(c.attr) << " mono " << c.mono << " blink " << c.blink;
}

TEST(WinConsoleCells, CharactersAreThePcGlyphsInUtf16) {
  // One row of 80 cells, each a character byte followed by its attribute byte. The zeros matter:
  // cells that are not filled below stay NUL with attribute 0, and the last checks rely on that.
  uint8_t text[80 * 2] = {};
  // Codes below 20h are pictures on the PC and not control codes: 01h is a smiling face and 07h a
  // bullet, not a bell. The upper codes cover shading, a full block, a line and a square.
  const uint8_t chars[] = {'A', 0x00, 0x01, 0xB0, 0xDB, 0xC4, 0xFE, 0x07};
  for (size_t i = 0; i < sizeof chars; ++i) {
    text[i * 2] = chars[i];
    text[i * 2 + 1] = 0x1E;
  }
  pc::ScreenState s;
  // The screen state only points at the array, so text must live until the conversion is done.
  s.text = text;
  host::win::ConsoleCell cells[80];
  // The 1 is the number of rows, so the 80 cells above are all that may be written.
  host::win::ToConsoleCells(s, 1, cells);
  const char16_t want[] = {u'A',      u' ',      u'\u263A', u'\u2591',
                           u'\u2588', u'\u2500', u'\u25A0', u'\u2022'};
  for (size_t i = 0; i < sizeof chars; ++i) {
    EXPECT_EQ(cells[i].ch, want[i]) << i;
    EXPECT_EQ(cells[i].attr, 0x1E) << i;
  }
  // The last column was never filled, so it shows what becomes of a zero cell: the character turns
  // into a blank while the attribute stays 0.
  EXPECT_EQ(cells[79].ch, u' ');  // NUL cells of an untouched screen are blanks
  EXPECT_EQ(cells[79].attr, 0x00);
}

// All the values are valid requests to the shared parser; what differs is whether Windows can
// serve their kind. The verdict rests on the kind alone, so options such as telnet or clocal do
// not change it.
TEST(WinLineKinds, ThePosixDescriptorKindsAreRefusedWithWhatToUse) {
  struct {
    const char* value;
    bool usable;
  } cases[] = {
      {"listen:2323", true}, {"connect:127.0.0.1:4000,telnet", true},
      {"tty:COM1", true},    {"tty:\\\\.\\COM12,clocal", true},
      {"fd:3", false},       {"rawfd:3", false},
      {"stdio", false},      {"stdio,telnet", false},
  };
  for (const auto& c : cases) {
    host::LineRequest req;
    std::string why;
    // A value that does not parse leaves no kind to judge, so the test stops there and shows the
    // parser's reason.
    ASSERT_TRUE(host::ParseLineRequest(c.value, &req, &why)) << c.value << ": " << why;
    std::string problem = host::win::WindowsLineProblem(req.kind);
    // An empty problem text means the kind can be used; otherwise the text is the message that
    // explains the refusal.
    EXPECT_EQ(problem.empty(), c.usable) << c.value << ": " << problem;
    if (!c.usable) {
      // A refusal has to name the drop file, so the sysop learns what to use in place of a
      // descriptor.
      EXPECT_NE(problem.find("DOOR32.SYS"), std::string::npos) << problem;
    }
  }
}

}  // namespace
