#include "start/CheckScreens.h"

#include "door/app/ScreenCheck.h"
#include "host/system/NativeFiles.h"
#include "pc/Machine.h"

namespace start {

int CheckScreensOn(pc::Clock& clock, const std::string& folder, std::FILE* out) {
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.dos.files = &host::NativeFiles();
  cfg.dos.host_cwd = folder;
  pc::Machine machine(cfg);
  pc::SetMachine(&machine);
  int problems = 0;
  std::string report = door::CheckScreens(&problems);
  pc::SetMachine(nullptr);
  std::fprintf(out, "Screen files in %s\n%s", folder.c_str(), report.c_str());
  return problems == 0 ? 0 : 1;
}

}  // namespace start
