// The drop to DOS, and the repaint of the caller's screen from a snapshot that
// the shell and the chat both use afterwards.
#include <string>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/console/DoorOutput.h"
#include "door/console/Snapshot.h"
#include "door/sysop/LocalKeys.h"
#include "pc/Machine.h"

namespace door {

namespace {

// A page of its own that only the shell writes.
struct alignas(4096) ShellState {
  uint8_t ShellSnapshot[pc::kTextBytes] = {};
};
ShellState state;
uint8_t (&ShellSnapshot)[pc::kTextBytes] = state.ShellSnapshot;

void ResetShellState() {
  ResetUnlessFresh(state);
}
const ModuleReset kReset(&ResetShellState);

}  // namespace

namespace {

int CurrentDrive() {
  pc::Regs r;
  r.set_ah(0x19);
  pc::M().cpu.Int(0x21, r);
  return r.al();
}

void SelectDrive(int drive) {
  pc::Regs r;
  r.set_ah(0x0E);
  r.set_dl(static_cast<uint8_t>(drive));
  pc::M().cpu.Int(0x21, r);
}

void RunCommandInterpreter() {
  pc::Machine& m = pc::M();
  m.rt.SwapVectors();
  std::string comspec = m.dos.GetEnv("COMSPEC");
  // A shell that cannot be started is not reported: the door just comes back.
  if (!comspec.empty()) m.dos.Exec(comspec, "");
  m.rt.SwapVectors();
}

}  // namespace

void DosShell() {
  int x = WhereX();
  int y = WhereY();
  int fg = DoorGetForeground();
  int bg = DoorGetBackground();
  SaveScreenRect(1, 1, 80, 25, ShellSnapshot);

  DoorSetColor(14, 0);
  DoorWriteLn();
  DoorWriteLn("Your sysop has dropped to DOS.....");

  int drive = CurrentDrive();
  std::string dir = pc::M().dos.GetCurrentDir(0);

  CurrentAttr = 0x07;
  ClrScr();
  ConWriteLn("Type EXIT to return to the door.....");

  RunCommandInterpreter();

  SelectDrive(drive);
  std::string back = std::string(1, static_cast<char>('A' + drive)) + ":\\" + dir;
  if (pc::M().dos.ChangeDir(back) != pc::dos::kOk) pc::M().rt.RunError(3);

  RestoreScreenRect(1, 1, 80, 25, ShellSnapshot);
  GotoXY(x, y);
  DoorSetColor(fg, bg);
  DoorClearScreen();
  RepaintCallerScreen(ShellSnapshot);
  DoorSetColor(fg, bg);
  DoorWrite(" \b");
  DoorMoveCursor(x, y);
}

void RepaintCallerScreen(const uint8_t* snapshot) {
  uint8_t last = 0;
  for (int row = 1; row <= 23; ++row) {
    // The caller's terminal would scroll after the last cell of its last row.
    int right = row == 23 ? 78 : 80;
    for (int col = 1; col <= right; ++col) {
      const uint8_t* cell = snapshot + (row - 1) * pc::kTextRowBytes + (col - 1) * 2;
      if (Caller.AnsiGraphics && cell[1] != last) {
        last = cell[1];
        DoorWrite(AttrToAnsi(last));
      }
      DoorWrite(std::string(1, static_cast<char>(cell[0])));
    }
  }
}

}  // namespace door
