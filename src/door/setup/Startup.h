// Turning a bare program start into a door call, and the door's last act.
#pragma once

#include <string>
#include <vector>

namespace door {

// The command-line words the program was started with.
extern std::vector<std::string>& CommandLine;

void DoorStartup();
// The lower modules call up to the higher ones only through hooks: this puts them in.
// (The serial driver's hold hook is the start-up's own choice, made once the call is read.)
void InstallDoorHooks();
void ReadConfiguration();
// ReadConfiguration's steps: the configuration file, then, unless the second word asks
// for a local logon, the drop file of the kind that line 1 names.
void ReadConfigFile();
bool LocalLogonAsked();
void ReadDropFile();
// Line 1 of the configuration file as read, and the drop file that kind reads (null
// for no known kind).
const std::string& ConfiguredBbsKind();
const char* DropFileName(const std::string& kind);
// The second word as the serial port's IRQ (a local logon's "/L" reads as 0).
void ReadNonstandardIrq();
// A call the drop file makes local needs a local console (one served on a socket
// counts, a viewer may attach): with none at all it ends here.
void RequireConsoleForLocalCall();
inline constexpr char kLocalCallNeedsConsole[] =
    "\xFE ERROR: The drop file makes the call local: that needs the local console!";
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
