// `kovari --check`: the configuration and the drop file read as the door reads them at
// the start of a call, on a PC of their own with no line and no console, and what
// they said.
#pragma once

#include <string>
#include <vector>

#include "door/base/CallerRecord.h"

namespace door {

struct CallFacts {
  bool read = false;    // start-up would go on to open the port
  std::string failure;  // the door's own message when not
  bool local_logon = false;
  std::string kind;       // line 1 of the configuration, upper-cased
  std::string drop_file;  // the drop file as a DOS path, empty for a local logon
  CallerRecord caller;
};

// Runs on the machine pc::M() names; `args` are the door's command-line words.
CallFacts ReadCallFacts(const std::vector<std::string>& args);

}  // namespace door
