#include "app/Program.h"

#include "app/Manual.h"
#include "console/Ansi.h"
#include "console/LocalConsole.h"
#include "console/Snapshot.h"
#include "door/CallerRecord.h"
#include "door/Startup.h"
#include "pc/Machine.h"
#include "serial/Serial.h"
#include "sysop/Chat.h"
#include "sysop/LocalKeys.h"
#include "sysop/Multitasker.h"
#include "sysop/StatusLine.h"
#include "util/Utility.h"

namespace door {

void ResetAllModules() {
  ResetConsoleState();
  ResetAnsiState();
  ResetSnapshotState();
  ResetCallerRecord();
  ResetStartupState();
  ResetSerialState();
  ResetStatusState();
  ResetLocalKeysState();
  ResetChatState();
  ResetMultitaskerState();
  ResetUtilityState();
}

int RunProgram(const std::vector<std::string>& args) {
  ResetAllModules();
  CommandLine = args;
  try {
    ConsoleInit();
    DoorStartup();
    UtilityStartup();
    MainSequence();
    pc::M().rt.Halt(0);
  } catch (const pc::ProgramExit& e) {
    return e.code;
  }
}

}  // namespace door
