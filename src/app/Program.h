// The whole program from start to end, on the machine that pc::M() names.
#pragma once

#include <string>
#include <vector>

namespace door {

// Runs the program with its command-line words; returns the exit code.
int RunProgram(const std::vector<std::string>& args);
// Every module's state back to program start, so one process can run the door again.
void ResetAllModules();

}  // namespace door
