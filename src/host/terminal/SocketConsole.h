// The local console served on a Unix socket (KOVARI_CONSOLE=socket:PATH): viewers
// (`kovari --attach PATH`) see the screen and send the sysop's keys; with none attached
// the door acts as with no console at all.
#pragma once

#include <memory>
#include <string>

#include "host/terminal/Console.h"

namespace host {

struct SocketConsoleFacts {
  std::string node;  // as the sysop names the node (KOVARI_NODE); may be empty
  std::string line;  // the caller's line as it was wired; empty: a local call
};

// On failure (the socket cannot be made) returns a console with no display and sets
// *error; the door then runs as with none.
SysopConsole OpenSocketConsole(const std::string& path, const SocketConsoleFacts& facts,
                               std::string* error);

// The caller's line as a node list shows it, when it is known only later (a line
// that the drop file hands over).
void SetConsoleLine(const std::string& line);
// The call's facts as the door told them last: who, and the minutes left.
void SetConsoleCall(const pc::CallFacts& call);

// Removes the socket of a door that ends by a signal. Async-signal-safe.
void RemoveConsoleSocket();

}  // namespace host
