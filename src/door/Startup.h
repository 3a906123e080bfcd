// Turning a bare program start into a door call, and the door's last act.
#pragma once

#include <string>
#include <vector>

namespace door {

// The command-line words the program was started with.
extern std::vector<std::string>& CommandLine;

void DoorStartup();
void ReadConfiguration();
[[noreturn]] void StartupFail(const std::string& message);
void DoorExitHandler();

void ResetStartupState();

}  // namespace door
