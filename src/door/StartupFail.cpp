// Kept apart from the rest of the start-up so that the drop-file readers need
// nothing but the console and the run-time.
#include "console/LocalConsole.h"
#include "door/CallEvents.h"
#include "door/Startup.h"
#include "pc/Machine.h"

namespace door {

void StartupFail(const std::string& message) {
  // The local console only: the caller's line is no place for the door's set-up faults.
  ConWrite(std::string("\x07\x07"));
  ConWrite(message);
  ConWriteLn();
  NoteEndReason(message.rfind("\xFE ", 0) == 0 ? message.substr(2) : message);
  pc::M().rt.Halt(0);
}

}  // namespace door
