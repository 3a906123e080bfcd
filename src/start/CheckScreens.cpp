/*
 * Runs the door's screen check on a machine built from the given configuration, prints folder and
 * report, and turns the problem count into an exit code.
 */
#include "start/CheckScreens.h"

#include <utility>

#include "door/app/ScreenCheck.h"

namespace start {

int CheckScreensOn(pc::MachineConfig cfg, std::FILE* out) {
  // Copied now, because cfg is moved from on the next line.
  std::string folder = cfg.dos.host_cwd;
  pc::Machine machine(std::move(cfg));
  pc::SetMachine(&machine);
  int problems = 0;
  std::string report = door::CheckScreens(&problems);
  pc::SetMachine(nullptr);
  std::fprintf(out, "Screen files in %s\n%s", folder.c_str(), report.c_str());
  return problems == 0 ? 0 : 1;
}

}  // namespace start
