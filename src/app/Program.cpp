#include "app/Program.h"

#include "app/Manual.h"
#include "console/LocalConsole.h"
#include "door/Startup.h"
#include "pc/Machine.h"
#include "util/Utility.h"

namespace door {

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
