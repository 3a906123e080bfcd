// What a descriptor named as the caller's line really is, checked before the door
// takes it: the BBS's own files, folders and listening sockets are no caller.
#pragma once

#include <string>
#include <vector>

namespace host {

// What a descriptor is, as a message names it: "a file", "a folder", "a listening
// socket", "a socket", "a terminal", "a pipe", "a character device", "a block
// device"; empty when it is not open.
std::string DescriptorKind(int fd);

// True when `fd` was open when the program started: `inherited` as InheritedDescriptors
// gave it.
bool WasInherited(int fd, const std::vector<int>& inherited);

enum class LineNeed {
  kStream,  // anything a byte stream can be read from and written to
  kSocket,  // a connected socket (DOOR32.SYS comm type 2)
};

// Why the open descriptor `fd` cannot carry the caller's line, as the words after
// "descriptor N" ("is a file, not a line"); empty when it can.
std::string LineDescriptorProblem(int fd, LineNeed need);

}  // namespace host
