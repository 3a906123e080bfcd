/*
 * Runs the door once from a clean state: start-up, then the manual, with the exit code taken from
 * the ProgramExit that ends the run, wherever it was thrown.
 */
#include "app/Program.h"

#include "app/Manual.h"
#include "console/LocalConsole.h"
#include "door/Startup.h"
#include "pc/Machine.h"
#include "util/Utility.h"

namespace door {

namespace {
bool started = false;
}  // namespace

bool StartupCompleted() {
  return started;
}

int RunProgram(const std::vector<std::string>& args) {
  ResetAllModules();
  started = false;
  CommandLine = args;
  try {
    ConsoleInit();
    DoorStartup();
    started = true;
    UtilityStartup();
    MainSequence();
    pc::M().rt.Halt(0);
  } catch (const pc::ProgramExit& e) {
    return e.code;
  }
}

}  // namespace door
