// Kept apart from the rest of the start-up so that the drop-file readers need
// nothing but the console and the run-time.
#include "door/base/CallEvents.h"
#include "door/base/LocalConsole.h"
#include "door/setup/Startup.h"
#include "pc/Machine.h"

namespace door {

void StartupFail(const std::string& message, const std::string& more) {
  // The local console only: the caller's line is no place for the door's set-up faults.
  ConWrite(std::string("\x07\x07"));
  ConWrite(message);
  ConWriteLn();
  pc::Machine& m = pc::M();
  m.LogStartupMessage(message, true);
  std::string reason = message.rfind("\xFE ", 0) == 0 ? message.substr(2) : message;
  if (!more.empty()) {
    ConWriteLn(more);
    m.LogStartupMessage(more, true);
    reason += " " + more.substr(more.find_first_not_of(' '));
  }
  NoteEndReason(reason);
  m.rt.Halt(0);
}

void StartupMessage(const std::string& message) {
  ConWriteLn(message);
  pc::M().LogStartupMessage(message, false);
}

void WarnOfHostFile(const std::string& dos_path, const std::string& shown, int mode) {
  std::string facts = pc::M().dos.HostFacts(dos_path, mode);
  if (!facts.empty()) Warn(shown + " is " + facts);
}

}  // namespace door
