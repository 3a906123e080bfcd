/*
 * Queues the wiring warnings and the reason for the end, and passes them with the caller's facts
 * to the machine's log. Warn and NoteEndReason only store; CheckWiringAndLogStart looks for
 * mistakes, writes out the queue, shows it locally, logs the start and marks the end line as owed.
 * LogCallEnd withdraws that mark, writes out what is still queued and logs one end line with the
 * reason it settles on.
 */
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

// The facts go to the host before the warnings, so the log has the caller record as it stands now.
void FlushWarnings() {
  pc::Machine& m = pc::M();
  ReportCallFacts();
  for (const std::string& w : HeldWarnings) m.LogWarning(w);
  HeldWarnings.clear();
}

void CheckWiring() {
  pc::Machine& m = pc::M();
  for (const std::string& w : m.setup_warnings()) Warn(w);
  ReportCallFacts();
  for (const std::string& w : m.HostWiringWarnings()) Warn(w);
  TextFile top;
  std::string host;
  if (!top.Open("KOVARI.ANS"))
    Warn("no KOVARI.ANS in the door's folder " +
         std::string(1, static_cast<char>('A' + m.dos.CurrentDrive())) + ":\\" +
         m.dos.GetCurrentDir() + (m.dos.Resolve(".", &host) ? " (the host's " + host + ")" : "") +
         ": the menus stay empty (cd to the screens folder or set KOVARI_SCREENS)");
}

}  // namespace

void ReportCallFacts() {
  pc::CallFacts& f = pc::M().call_facts();
  f.node = Caller.NodeNumber;
  f.caller = Caller.UserName;
  f.alias = Caller.Alias;
  f.level = Caller.SecurityLevel;
  f.speed = Caller.BaudRate;
  f.local = Caller.BaudRate == 0;
  f.com_port = Caller.ComPort;
  int port = Caller.ComPort;
  // An IRQ set by hand wins. Otherwise ports 1 to 4 index the table from 0, so port 2 takes
  // kComIrq[1], and another port number gives 0.
  f.irq = Caller.NonstandardIrq != 0 ? Caller.NonstandardIrq
          : port >= 1 && port <= 4   ? pc::kComIrq[port - 1]
                                     : 0;
  f.end_reason = EndReason;
  pc::M().ReportCallFacts();
}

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
  // A reason such as a time limit, noted earlier, stays; only an empty one or kCallerLeft gives
  // way.
  if (EndReason.empty() || EndReason == kCallerLeft) EndReason = "carrier lost";
}

void NoteEndOwed() {
  ReportCallFacts();
  pc::M().LogEndOwed(true);
}

// The sysop at the local console reads them before the first screen takes their place:
// until a key, or a few seconds.
void ShowWarningsLocally(const std::vector<std::string>& warnings) {
  if (warnings.empty() || !LocalKeyboardPresent()) return;
  for (const std::string& w : warnings) ConWriteLn("\xFE WARNING: " + w);
  ConWriteLn("  (any key goes on)");
  pc::Machine& m = pc::M();
  uint16_t noted = m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
  // Counts changes of the timer's low word instead of subtracting times, so a wrap to 0 is just
  // one more tick.
  for (int ticks = 0; ticks < kWarningTicks && !m.terminate_requested();) {
    if (KeyPressed()) {
      // An extended key comes as 0 and a scan code; both are taken so that the second does not
      // reach the door as a key.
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
  pc::M().call_facts().known = true;
  CheckWiring();
  // Copied first, because FlushWarnings empties the list.
  std::vector<std::string> warnings = HeldWarnings;
  FlushWarnings();
  ShowWarningsLocally(warnings);
  pc::M().LogEvent("start");
  NoteEndOwed();
  Started = true;
}

void LogCallEnd() {
  pc::Machine& m = pc::M();
  m.LogEndOwed(false);
  FlushWarnings();
  int code = m.rt.exit_code;
  std::string reason = EndReason;
  // The first match wins: a run-time error address, then code 255, then a request to terminate.
  // Only after these does the noted reason count, and Started words the end when none was noted.
  if (!m.rt.error_addr.IsNull())
    reason = "run-time error " + std::to_string(code);
  else if (code == 255)
    reason = "Ctrl-Break at the local keyboard";
  else if (m.terminate_requested())
    reason = "ended by a signal";
  else if (reason.empty())
    reason = Started ? "the door ended" : "start-up ended";
  m.call_facts().end_reason = reason;
  m.ReportCallFacts();
  m.LogEvent("end: " + reason + ", exit code " + std::to_string(code));
}

void ResetCallEvents() {
  HeldWarnings.clear();
  EndReason.clear();
  Started = false;
}

const ModuleReset kReset(&ResetCallEvents);

}  // namespace door
