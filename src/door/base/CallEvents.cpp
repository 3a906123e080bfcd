#include "door/base/CallEvents.h"

#include <vector>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/base/TextFile.h"
#include "pc/Machine.h"

namespace door {

namespace {

std::vector<std::string> HeldWarnings;
std::string EndReason;
bool Started = false;

constexpr int kWarningTicks = 4 * 18;  // about four seconds

// Who, where and on what: the same opening on every line of one call. The sysop's
// KOVARI_NODE names the node before any drop file does, and for those that name none.
std::string CallFacts() {
  std::string line = "local";
  if (Caller.BaudRate != 0)
    line = "COM" + std::to_string(Caller.ComPort) + " " + std::to_string(Caller.BaudRate);
  std::string node = pc::M().dos.GetEnv("KOVARI_NODE");
  if (node.empty()) node = std::to_string(Caller.NodeNumber);
  return "node " + node + " caller \"" + Caller.UserName + "\" line " + line;
}

void FlushWarnings() {
  pc::Machine& m = pc::M();
  for (const std::string& w : HeldWarnings) m.LogWarning(CallFacts() + ": warning: " + w);
  HeldWarnings.clear();
}

bool PortHasLine(int port) {
  return port >= 1 && port <= 4 && pc::M().uarts[port - 1] != nullptr;
}

void CheckWiring() {
  pc::Machine& m = pc::M();
  for (const std::string& w : m.setup_warnings()) Warn(w);
  if (Caller.BaudRate == 0) {
    for (int port = 1; port <= 4; ++port) {
      std::string name = "KOVARI_COM" + std::to_string(port);
      if (!m.dos.GetEnv(name).empty())
        Warn(name + " is set but the drop file makes the call local: the caller sees nothing");
    }
  } else if (!PortHasLine(Caller.ComPort)) {
    std::string port = "COM" + std::to_string(Caller.ComPort);
    if (Caller.ComPort >= 1 && Caller.ComPort <= 4)
      Warn("the drop file names " + port + " but KOVARI_" + port +
           " is not set: the caller sees nothing");
    else
      Warn("the drop file names " + port + " at " + std::to_string(Caller.BaudRate) +
           " bps: a remote call on no port, which ends at once");
  } else {
    int port = Caller.ComPort;
    int door_irq = Caller.NonstandardIrq != 0 ? Caller.NonstandardIrq : pc::kComIrq[port - 1];
    int line_irq = m.LineIrq(port - 1);
    if (door_irq != line_irq)
      Warn("the door listens on IRQ " + std::to_string(door_irq) + " but COM" +
           std::to_string(port) + "'s line is on IRQ " + std::to_string(line_irq) +
           ": the caller's keys never arrive (give the IRQ word and irq= the same number)");
  }
  TextFile top;
  std::string host;
  if (!top.Open("KOVARI.ANS"))
    Warn("no KOVARI.ANS in the door's folder " +
         std::string(1, static_cast<char>('A' + m.dos.CurrentDrive())) + ":\\" +
         m.dos.GetCurrentDir() + (m.dos.Resolve(".", &host) ? " (the host's " + host + ")" : "") +
         ": the menus stay empty (cd to the screens folder or set KOVARI_SCREENS)");
}

}  // namespace

void Warn(const std::string& text) {
  HeldWarnings.push_back(text);
}

void NoteEndReason(const std::string& reason) {
  EndReason = reason;
}

const std::string& NotedEndReason() {
  return EndReason;
}

void NoteCarrierLostAtEnd() {
  if (EndReason.empty() || EndReason == kCallerLeft) EndReason = "carrier lost";
}

void NoteEndOwed() {
  pc::M().LogEndOwed(CallFacts() + ": end: ");
}

// The sysop at the local console reads them before the first screen takes their place:
// until a key, or a few seconds.
void ShowWarningsLocally(const std::vector<std::string>& warnings) {
  if (warnings.empty() || !LocalKeyboardPresent()) return;
  for (const std::string& w : warnings) ConWriteLn("\xFE WARNING: " + w);
  ConWriteLn("  (any key goes on)");
  pc::Machine& m = pc::M();
  uint16_t noted = m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
  for (int ticks = 0; ticks < kWarningTicks && !m.terminate_requested();) {
    if (KeyPressed()) {
      if (ReadKey() == 0) ReadKey();
      break;
    }
    uint16_t now = m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    if (now != noted) {
      noted = now;
      ++ticks;
    }
  }
  ClrScr();
}

void CheckWiringAndLogStart() {
  CheckWiring();
  std::vector<std::string> warnings = HeldWarnings;
  FlushWarnings();
  ShowWarningsLocally(warnings);
  pc::M().LogEvent(CallFacts() + ": start");
  NoteEndOwed();
  Started = true;
}

void LogCallEnd() {
  pc::Machine& m = pc::M();
  m.LogEndOwed(std::string());
  FlushWarnings();
  int code = m.rt.exit_code;
  std::string reason = EndReason;
  if (!m.rt.error_addr.IsNull())
    reason = "run-time error " + std::to_string(code);
  else if (code == 255)
    reason = "Ctrl-Break at the local keyboard";
  else if (m.terminate_requested())
    reason = "ended by a signal";
  else if (reason.empty())
    reason = Started ? "the door ended" : "start-up ended";
  m.LogEvent(CallFacts() + ": end: " + reason + ", exit code " + std::to_string(code));
}

void ResetCallEvents() {
  HeldWarnings.clear();
  EndReason.clear();
  Started = false;
}

const ModuleReset kReset(&ResetCallEvents);

}  // namespace door
