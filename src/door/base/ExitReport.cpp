// The framed report for abnormal ends, in place of the run-time's one-line message.
#include <string>

#include "door/base/LocalConsole.h"
#include "door/base/Utility.h"
#include "door/base/UtilityState.h"
#include "pc/Machine.h"

namespace door {

namespace {

// The code CheckBreakNow halts with on Ctrl-Break.
constexpr int kBreakExitCode = 255;
constexpr uint8_t kBoxAttr = 0x4E;    // yellow on red
constexpr uint8_t kValueAttr = 0x4F;  // white on red

// Pads or cuts the text to 75 characters, so with its two bars a row is 77 columns wide, as kTop
// and kBottom are.
std::string Framed(const std::string& inner) {
  std::string s = inner;
  s.resize(75, ' ');
  return "\xBA" + s + "\xBA";
}

const std::string kTop = "\xC9" + std::string(75, '\xCD') + "\xBB";
const std::string kBottom = "\xC8" + std::string(75, '\xCD') + "\xBC";

void DrawOperatorBox() {
  WriteAt(1, 18, kBoxAttr, kTop);
  WriteAt(1, 19, kBoxAttr, Framed("    Program Terminated by Operator !"));
  WriteAt(1, 20, kBoxAttr, Framed("      Press <any key> to Continue"));
  WriteAt(1, 21, kBoxAttr, kBottom);
  GotoXY(35, 20);
}

void DrawErrorBox(int code, const std::string& seg, const std::string& off) {
  WriteAt(1, 18, kBoxAttr, kTop);
  WriteAt(1, 19, kBoxAttr, Framed("    Program Terminated Abnormally !"));
  WriteAt(1, 20, kBoxAttr, Framed(" Program       -"));
  WriteAt(1, 21, kBoxAttr, Framed(" Error Code    -"));
  WriteAt(1, 22, kBoxAttr, Framed(" Error Address -"));
  WriteAt(1, 23, kBoxAttr, Framed("                       Press <any key> to Continue"));
  WriteAt(1, 24, kBoxAttr, kBottom);
  CurrentAttr = kValueAttr;
  // Column 19 is one blank past the label's dash: the bar stands in column 1 and the 16 label
  // characters in 2 to 17.
  GotoXY(19, 20);
  ConWrite(pc::M().dos.ProgramPath());
  GotoXY(19, 21);
  ConWrite(std::to_string(code));
  GotoXY(19, 22);
  ConWrite(seg + ":" + off);
  GotoXY(52, 23);
}

}  // namespace

void ExitReport() {
  pc::Runtime& rt = pc::M().rt;
  // Puts back the exit procedure saved earlier, so the chain goes on after this one.
  rt.exit_proc = PreviousExitProc;
  SetCursorShape(1);
  if (rt.exit_code != 0) {
    // Both halves are turned into text here because the address is cleared before the box is
    // drawn.
    std::string seg = HexWord(rt.error_addr.seg);
    std::string off = HexWord(rt.error_addr.off);
    // The box is placed in whole-screen coordinates, whatever window the door left.
    Window(1, 1, 80, 25);
    ConWriteLn();
    rt.error_addr = pc::FarPtr{};
    GotoXY(1, 25);
    // Eight line ends from row 25 scroll the screen up eight rows, which frees rows 18 to 25 for
    // the box and keeps the text above it.
    for (int i = 0; i < 8; ++i) ConWriteLn();
    if (rt.exit_code == kBreakExitCode)
      DrawOperatorBox();
    else
      DrawErrorBox(rt.exit_code, seg, off);
    // A request to end (a signal) ends the wait too: nobody may be there to press a key.
    pc::Machine& m = pc::M();
    while (LocalKeyboardPresent() && !KeyPressed() && !m.terminate_requested()) {
    }
    // A key that gives 0 has a scan code to follow, taken here too.
    if (!m.terminate_requested() && ReadKey() == 0) ReadKey();
    for (int i = 0; i < 3; ++i) ConWriteLn();
  }
  CurrentAttr = StartAttr;
}

}  // namespace door
