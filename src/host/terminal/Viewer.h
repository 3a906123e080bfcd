// The sysop's side of a door's console socket: `kovari --attach PATH` and
// `kovari --nodes DIR`.
#pragma once

#include <string>

namespace host {

// Shows the door's screen in this terminal and sends the sysop's keys until Ctrl-]
// (0), the door's end (0) or a failure (1, with one line on standard error).
int AttachViewer(const std::string& path);

// Lists the live consoles among the sockets in dir; 1 when dir cannot be read.
int ListNodes(const std::string& dir);

}  // namespace host
