/*
 * Names what a descriptor is by fstat and judges from that name whether it can carry a caller.
 * LineDescriptorProblem compares the very words DescriptorKind returns, so rewording one means
 * changing both. WasInherited stands apart and looks only at a list of numbers.
 */
#include "host/line/LineCheck.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace host {

namespace {

bool Listening(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

}  // namespace

std::string DescriptorKind(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return "";
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      return "a file";
    case S_IFDIR:
      return "a folder";
    case S_IFBLK:
      return "a block device";
    case S_IFIFO:
      return "a pipe";
    case S_IFSOCK:
      return Listening(fd) ? "a listening socket" : "a socket";
    case S_IFCHR:
      return isatty(fd) ? "a terminal" : "a character device";
    default:
      return "not a stream";
  }
}

// The binary search needs `inherited` in ascending order; in an unsorted list it could miss a
// number.
bool WasInherited(int fd, const std::vector<int>& inherited) {
  return fd >= 0 && std::binary_search(inherited.begin(), inherited.end(), fd);
}

std::string LineDescriptorProblem(int fd, LineNeed need) {
  std::string kind = DescriptorKind(fd);
  if (kind.empty()) return "is not an open descriptor";
  if (kind == "a file" || kind == "a folder" || kind == "a block device")
    return "is " + kind + ", not a line";
  if (kind == "a listening socket") return "is a listening socket, not a caller's connection";
  // A pipe or terminal passes for kStream but is refused for kSocket.
  if (need == LineNeed::kSocket && kind != "a socket") return "is " + kind + ", not a socket";
  return "";
}

}  // namespace host
