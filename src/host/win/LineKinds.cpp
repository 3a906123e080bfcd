/*
 * Sorts line kinds into those Windows can serve, answered with an empty string, and those it
 * cannot, answered with advice to show instead.
 */
#include "host/win/LineKinds.h"

namespace host::win {

std::string WindowsLineProblem(LineKind kind) {
  switch (kind) {
    case LineKind::kListen:
    case LineKind::kConnect:
    case LineKind::kTty:
      return "";
    case LineKind::kFd:
    case LineKind::kRawFd:
      return "descriptor numbers are for POSIX hosts: on Windows a board hands its socket "
             "over in DOOR32.SYS, or use listen: or connect:";
    case LineKind::kStdio:
      return "a Windows console carries no caller's line: a board hands its socket over in "
             "DOOR32.SYS, or use listen: or connect:";
  }
  // A kind that no case names is refused too, since the text is not empty.
  return "unknown line kind";
}

}  // namespace host::win
