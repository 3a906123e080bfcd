// The whole program from start to end, on the machine that pc::M() names.
#pragma once

#include <string>
#include <vector>

#include "door/base/Module.h"

namespace door {

// Runs the program with its command-line words; returns the exit code.
int RunProgram(const std::vector<std::string>& args);
// True once the door's start-up succeeded in the last run.
bool StartupCompleted();

}  // namespace door
