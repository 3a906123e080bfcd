/*
 * Runs the door once and returns the code carried by the ProgramExit that ends it. Its own state
 * goes back to the defaults through kReset.
 */
#include "door/app/Program.h"

#include "door/app/Manual.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/base/Utility.h"
#include "door/setup/Startup.h"
#include "pc/Machine.h"

namespace door {

namespace {

struct ProgramState {
  bool started = false;  // the start-up got through: the exit report may speak
};
ProgramState state;

void ResetProgramState() {
  state = ProgramState{};
}
const ModuleReset kReset(&ResetProgramState);

}  // namespace

bool StartupCompleted() {
  return state.started;
}

int RunProgram(const std::vector<std::string>& args) {
  ResetAllModules();
  CommandLine = args;
  try {
    ConsoleInit();
    DoorStartup();
    // Set only after DoorStartup returns, so StartupCompleted stays false for a run that halted
    // during start-up.
    state.started = true;
    UtilityStartup();
    MainSequence();
    pc::M().rt.Halt(0);
  } catch (const pc::ProgramExit& e) {
    return e.code;
  }
}

}  // namespace door
