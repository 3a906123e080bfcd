#include "door/setup/Startup.h"

#include "door/base/CallEvents.h"
#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/base/TextFile.h"
#include "door/console/DoorOutput.h"
#include "door/console/KeyInput.h"
#include "door/console/Snapshot.h"
#include "door/serial/Serial.h"
#include "door/setup/DropFiles.h"
#include "door/sysop/LocalKeys.h"
#include "door/sysop/Multitasker.h"
#include "door/sysop/StatusLine.h"
#include "pc/Machine.h"

namespace door {

namespace {

struct StartupState {
  std::vector<std::string> CommandLine;
  // The handler that was in place before ours; the door's handler is the last
  // word at exit, so it is remembered but never run.
  pc::Runtime::ExitProc SavedExitProc = nullptr;
  // Line 1 of the configuration, kept for the drop-file reading that follows.
  std::string ConfiguredKind;
};
StartupState state;
pc::Runtime::ExitProc& SavedExitProc = state.SavedExitProc;

}  // namespace

std::vector<std::string>& CommandLine = state.CommandLine;

namespace {

struct BbsKind {
  const char* keyword;
  void (*reader)();
  const char* drop_file;
};

constexpr BbsKind kBbsTypes[] = {
    {"GAP", &ReadDoorSys, "DOOR.SYS"},     {"PCB", &ReadPcboardSys, "PCBOARD.SYS"},
    {"SF", &ReadSfdoors, "SFDOORS.DAT"},   {"RBBS", &ReadDorinfo, "DORINFO1.DEF"},
    {"WC", &ReadCallinfo, "CALLINFO.BBS"}, {"TRIBBS", &ReadTribbsSys, "TRIBBS.SYS"},
    {"WWIV", &ReadChainTxt, "CHAIN.TXT"},  {"DOOR32", &ReadDoor32Sys, "DOOR32.SYS"},
};

void LocalLogon() {
  StartupMessage("\xFE Local Logon");
  do {
    // Without a keyboard nobody can ever type the name.
    if (!LocalKeyboardPresent()) StartupFail("\xFE ERROR: Local logon needs the local console!");
    ConWrite(std::string("\xFE Please enter your name: "));
    Caller.UserName = Cut(ConReadLine());
  } while (Caller.UserName.empty());
}

// A drop file that names the caller's line itself: the machine wires COM1 to
// the handle, unless the sysop's own wiring of COM1 comes first.
void HandOverLine() {
  using Kind = pc::HandedLines::Kind;
  std::string why;
  Kind kind = Caller.CommType == 1 ? Kind::kSerial : Kind::kTelnet;
  if (pc::M().AttachHandle(0, kind, Caller.CommHandle, &why) != pc::Machine::HandOver::kFailed)
    return;
  // A board that writes no handle at all (ENiGMA's -1) leaves the wiring to the sysop.
  std::string more;
  if (Caller.CommHandle < 0)
    more = "  The BBS passed no line: wire it with KOVARI_COM1 (stdio, connect:PORT or fd:N).";
  StartupFail(
      "\xFE ERROR: DOOR32.SYS handle " + std::to_string(Caller.CommHandle) + " " + why + "!", more);
}

// Drives that serve no path: each KOVARI_DRIVE_x whose folder is missing, and the
// drop-file folder's drive when it has none.
void WarnOfDrives(bool drop_file) {
  pc::Dos& dos = pc::M().dos;
  int drop_drive = drop_file ? dos.DriveOf(Caller.DropPath) : -1;
  for (int d = 0; d < 26; ++d) {
    std::string var = "KOVARI_DRIVE_" + std::string(1, static_cast<char>('A' + d));
    if (dos.GetEnv(var).empty() && d != drop_drive) continue;
    std::string problem = dos.DriveProblem(d);
    if (problem.empty()) continue;
    if (d == drop_drive)
      problem += "; the drop file's folder " + UpperCase(Caller.DropPath) + " is on it";
    Warn(problem);
  }
}

}  // namespace

void ReadConfigFile() {
  if (CommandLine.empty())
    StartupFail("\xFE ERROR: Config file name not specified on command line!");
  const std::string& name = CommandLine[0];

  TextFile cfg;
  if (!cfg.Open(name)) {
    WarnOfHostFile(name, "the configuration file '" + name + "'", pc::dos::kRead);
    StartupFail("\xFE ERROR: Unable to open file '" + name + "'!");
  }
  state.ConfiguredKind = cfg.ReadText();
  Caller.DropPath = cfg.ReadText();
  Caller.ConfigLine3 = cfg.ReadText();
  Caller.ConfigLine4 = cfg.ReadText();
  Caller.LockedBaud = cfg.ReadNumber();
  cfg.Close();
  if (cfg.Failed()) StartupFail("\xFE Error in configuration file '" + name + "'!");
}

bool LocalLogonAsked() {
  return CommandLine.size() >= 2 && UpperCase(CommandLine[1]) == "/L";
}

void ReadDropFile() {
  if (Caller.DropPath.empty() || Caller.DropPath.back() != '\\') Caller.DropPath += '\\';
  WarnOfDrives(true);

  const std::string keyword = UpperCase(state.ConfiguredKind);
  const BbsKind* match = nullptr;
  for (const BbsKind& k : kBbsTypes) {
    if (keyword == k.keyword) {
      match = &k;
      break;
    }
  }
  if (!match) StartupFail("\xFE Error in configuration--invalid BBS type '" + keyword + "'!");
  match->reader();

  if (Caller.LockedBaud != 0)
    StartupMessage("\xFE Serial port locked at: " + std::to_string(Caller.LockedBaud));
}

const char* DropFileName(const std::string& kind) {
  for (const BbsKind& k : kBbsTypes)
    if (UpperCase(kind) == k.keyword) return k.drop_file;
  return nullptr;
}

const std::string& ConfiguredBbsKind() {
  return state.ConfiguredKind;
}

void ReadConfiguration() {
  ReadConfigFile();
  if (LocalLogonAsked()) {
    WarnOfDrives(false);
    LocalLogon();
    return;
  }
  ReadDropFile();
}

void ReadNonstandardIrq() {
  if (CommandLine.size() < 2) return;
  // The word is a 16-bit integer before its range test: 65541 is IRQ 5.
  auto irq = static_cast<int16_t>(TextToInteger(CommandLine[1]));
  if (irq < 0 || irq > 15) StartupFail("\xFE ERROR: Invalid Nonstandard IRQ!");
  Caller.NonstandardIrq = irq;
}

void RequireConsoleForLocalCall() {
  // Nobody is at the keyboard to take the call, and a caller on a line (a BBS that
  // writes "local" for its remote callers) would look at a frozen screen until the
  // inactivity limit.
  if (!LocalLogonAsked() && Caller.BaudRate == 0 && !LocalConsoleExists())
    StartupFail(kLocalCallNeedsConsole);
}

void InstallDoorHooks() {
  ProbeWriteHook = &DoorWrite;
  StatusLineHook = &DrawStatusLine;
  LocalKeyHook = &ReadLocalKey;
  LocalHotKeyHook = &ActOnLocalHotKey;
  TimeSliceHook = &ReleaseTimeSlice;
}

void DoorStartup() {
  pc::Machine& m = pc::M();
  InstallDoorHooks();
  MultitaskerKind = DetectMultitasker();

  SavedExitProc = m.rt.exit_proc;
  m.rt.exit_proc = &DoorExitHandler;
  NoteEndOwed();

  if (ConsoleVideoMode() == 7) VideoSegment = pc::kMonoTextSegment;

  ReadConfiguration();
  RequireConsoleForLocalCall();

  const std::string& name = Caller.UserName;
  Caller.FirstName = name.substr(0, name.find(' '));

  ReadNonstandardIrq();

  SerialHoldHook = &ServeWhileHeld;
  if (Caller.CommType != 0) HandOverLine();
  SerialOpen(Caller.ComPort);
  SerialSetLine(Caller.LockedBaud != 0 ? Caller.LockedBaud : Caller.BaudRate, 8, 0, 1);
  StartOnlineClock();
  SetSnowCheck(false);

  CurrentAttr = 0x07;
  Window(1, 1, 80, 25);
  ClrScr();
  Window(1, 1, 80, 23);
  DrawStatusLine(true);
  CheckWiringAndLogStart();
}

void DoorExitHandler() {
  // Ends the chain: whatever was installed before the door does not run.
  // Line chat and the probe end a lost call without a word: the log still says why.
  if (Caller.BaudRate != 0 && SerialPort.IsOpen && !SerialCarrier()) NoteCarrierLostAtEnd();
  DoorSetColor(7, 0);
  SerialClose();
  CurrentAttr = 0x07;
  Window(1, 24, 80, 25);
  ClrScr();
  pc::M().ClearStatusRows();
  LogCallEnd();
}

void ResetStartupState() {
  state = StartupState{};
}

const ModuleReset kReset(&ResetStartupState);

}  // namespace door
