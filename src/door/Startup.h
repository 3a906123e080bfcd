// Turning a bare program start into a door call, and the door's last act.
#pragma once

#include <string>
#include <vector>

namespace door {

// The command-line words the program was started with.
extern std::vector<std::string>& CommandLine;

void DoorStartup();
void ReadConfiguration();
// `more`, when given, is a line of its own after the message: what to do about it.
[[noreturn]] void StartupFail(const std::string& message, const std::string& more = std::string());
// An informational start-up line, as "\xFE Local Logon".
void StartupMessage(const std::string& message);
// A warning that names the host file behind `dos_path` (shown as `shown`) and why it
// would not open in DOS `mode`; none when its drive has no folder.
void WarnOfHostFile(const std::string& dos_path, const std::string& shown, int mode);
void DoorExitHandler();

void ResetStartupState();

}  // namespace door
