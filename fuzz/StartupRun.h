// The door's start-up on fuzzed drop files: the configuration names the kind and
// the current folder, the rest of the start-up (port, clock, status rows) takes
// whatever the reader found, and every end is the door's own.
#pragma once

#include <string>

#include "FuzzSupport.h"
#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/setup/Startup.h"
#include "pc/Machine.h"

namespace fuzzsupport {

inline void RunStartup(testsupport::TestPc& pc, const std::string& kind) {
  pc.WriteFile("fuzz.cfg", kind + "\r\n.\r\nBoard\r\nSysop\r\n0\r\n");
  door::CommandLine = {"fuzz.cfg"};
  try {
    door::ConsoleInit();
    door::DoorStartup();
    const door::CallerRecord& c = door::Caller;
    for (const std::string* s : {&c.UserName, &c.FirstName, &c.Location, &c.PhoneNumber, &c.Alias})
      FUZZ_CHECK(s->size() <= door::kMaxText);
    FUZZ_CHECK(door::WindowBottom() == 23);
    pc.m().rt.Halt(0);
  } catch (const pc::ProgramExit& e) {
    FUZZ_CHECK(e.code == 0);
  }
}

}  // namespace fuzzsupport
