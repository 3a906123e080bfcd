/*
 * Prepares the text screen through the video BIOS, the adapter's ports and the BIOS data area, and
 * takes in a text file that is deleted once read. UtilityStartup runs the steps in a fixed order,
 * because SetBlink chooses its path by the flags that DetectDisplay and AskEga supply. The results
 * live in one struct that other modules reach through references. WriteAt depends on the segment
 * that DetectDisplay picks.
 */
#include "door/base/Utility.h"

#include <algorithm>

#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/base/UtilityState.h"
#include "pc/Machine.h"

namespace door {

namespace {
struct UtilityState {
  uint8_t StartAttr = 0x07;
  bool DisplayIsColour = true;
  uint16_t ScreenSegment = pc::kColourTextSegment;
  bool EgaPresent = false;
  std::string HandoverText;
  pc::Runtime::ExitProc PreviousExitProc = nullptr;
};
UtilityState state;
}  // namespace

// These references bind to members of state, so a reset has to assign into that object, as
// ResetUtilityState does, for them to show the new values.
uint8_t& StartAttr = state.StartAttr;
bool& DisplayIsColour = state.DisplayIsColour;
uint16_t& ScreenSegment = state.ScreenSegment;
bool& EgaPresent = state.EgaPresent;
std::string& HandoverText = state.HandoverText;
pc::Runtime::ExitProc& PreviousExitProc = state.PreviousExitProc;

namespace {

constexpr const char* kHandoverFile = "UTILITY.GO";
constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kMaxHandover = 255;
constexpr uint8_t kRdOnlyHiddenSysVolArch = 0x2F;

struct Shape {
  uint8_t start, end;
};
// Scan lines by kind: 0 is a full block, 1 an underline, 2 no cursor, because bit 5 of the start
// line hides it, and 3 a lower half block.
constexpr Shape kShapes[4] = {{0, 7}, {6, 7}, {0x20, 0}, {4, 7}};

// Mode-control values of the colour adapter for text modes 0 to 3, blink off.
constexpr uint8_t kColourModeControl[4] = {0x0C, 0x08, 0x0D, 0x09};
constexpr uint8_t kMonoModeControl = 0x09;

bool AskEga() {
  pc::Regs r;
  r.set_ah(0x12);
  r.set_bl(0x10);
  // CX starts with a value that an EGA BIOS overwrites; if it comes back unchanged, the function
  // is not there.
  r.cx = 0xFFFF;
  pc::M().cpu.Int(0x10, r);
  return r.cx != 0xFFFF;
}

void TakeHandoverFile() {
  pc::Dos& dos = pc::M().dos;
  pc::FindResult found;
  if (dos.FindFirst(kHandoverFile, kRdOnlyHiddenSysVolArch, &found) != pc::dos::kOk) return;
  int err = 0;
  int h = dos.Open(kHandoverFile, pc::dos::kRead, &err);
  if (h < 0) return;
  // What lies past the 255th character would be dropped: it is not read at all, so
  // the size of the file costs nothing.
  while (HandoverText.size() < kMaxHandover) {
    uint8_t c = 0;
    long n = dos.Read(h, &c, 1, &err);
    if (n < 0) {
      dos.Close(h);
      pc::M().rt.RunError(err != 0 ? err : 100);
    }
    if (n == 0 || c == kCtrlZ) break;
    HandoverText += static_cast<char>(c);
  }
  dos.Close(h);
  // DOS refuses to delete a read-only file, so that attribute is taken off first.
  dos.SetAttributes(kHandoverFile, pc::dos::kArchive);
  dos.Delete(kHandoverFile);
}

}  // namespace

void ResetUtilityState() {
  state = UtilityState{};
}
const ModuleReset kReset(&ResetUtilityState);

void UtilityStartup() {
  pc::Runtime& rt = pc::M().rt;
  PreviousExitProc = rt.exit_proc;
  rt.exit_proc = &ExitReport;
  StartAttr = CurrentAttr;
  SetCursorShape(1);
  DisplayIsColour = DetectDisplay();
  EgaPresent = AskEga();
  SetBlink(true);
  TakeHandoverFile();
}

void SetCursorShape(int kind) {
  if (kind < 0 || kind > 3) return;
  pc::Regs r;
  r.set_ah(0x01);
  r.set_ch(kShapes[kind].start);
  r.set_cl(kShapes[kind].end);
  pc::M().cpu.Int(0x10, r);
}

bool DetectDisplay() {
  uint8_t equipment = pc::M().mem.Peek(pc::bda::kSegment, pc::bda::kEquipment);
  if ((equipment & 0x30) == 0x30) {
    ScreenSegment = pc::kMonoTextSegment;
    return false;
  }
  ScreenSegment = pc::kColourTextSegment;
  return true;
}

void SetBlink(bool on) {
  uint8_t blink = on ? pc::crt::kBlinkEnable : 0;
  if (EgaPresent) {
    pc::Regs r;
    r.ax = 0x1003;
    r.set_bl(on ? 1 : 0);
    pc::M().cpu.Int(0x10, r);
  } else if (DisplayIsColour) {
    int mode = ConsoleVideoMode();
    if (mode >= 0 && mode <= 3)
      pc::M().ports.Out(pc::crt::kColourModeControl,
                        static_cast<uint8_t>(kColourModeControl[mode] | blink));
  } else {
    pc::M().ports.Out(pc::crt::kMonoModeControl, static_cast<uint8_t>(kMonoModeControl | blink));
  }
}

void WriteAt(int column, int row, uint8_t attribute, const std::string& text) {
  pc::Memory& mem = pc::M().mem;
  size_t n = std::min(text.size(), size_t{pc::kTextColumns});
  // Columns and rows count from 1, and a cell is a character byte followed by its attribute: with
  // 160-byte rows, column 3 of row 2 starts at 160 + 4 = 164.
  int base = (row - 1) * pc::kTextRowBytes + (column - 1) * 2;
  for (size_t i = 0; i < n; ++i) {
    uint16_t off = static_cast<uint16_t>(base + 2 * static_cast<int>(i));
    mem.Poke(ScreenSegment, off, static_cast<uint8_t>(text[i]));
    mem.Poke(ScreenSegment, static_cast<uint16_t>(off + 1), attribute);
  }
}

// Gives four digits, leading zeros included: 1A2Fh is 6703, so 4096 goes in once, the rest 2607
// holds 256 ten times (A), and 47 leaves 2 and 15 (F).
std::string HexWord(uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  unsigned v = value;
  for (unsigned divisor : {4096u, 256u, 16u, 1u}) {
    s += kDigits[v / divisor];
    v %= divisor;
  }
  return s;
}

}  // namespace door
