#include "host/line/HandedLine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "host/line/Line.h"
#include "host/line/LineCheck.h"

namespace host {

namespace {

// The terminal device behind a descriptor; /dev/tty answers for the real one.
bool TerminalDevice(int fd, dev_t* dev) {
  if (fd < 0 || !isatty(fd)) return false;
#ifdef TIOCGDEV
  unsigned int d = 0;
  if (ioctl(fd, TIOCGDEV, &d) == 0) {
    *dev = static_cast<dev_t>(d);
    return true;
  }
#endif
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *dev = st.st_rdev;
  return true;
}

}  // namespace

std::vector<int> InheritedDescriptors() {
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      long n = std::strtol(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0' || n == own || n < 0 || n > INT_MAX) continue;
      fds.push_back(static_cast<int>(n));
    }
    closedir(d);
  } else {
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 0; fd < max; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::string HandedLineProblem(pc::HandedLines::Kind kind, int32_t handle,
                              const std::vector<int>& inherited, int console_fd) {
  // A number the BBS did not hand over may since be one of the door's own
  // descriptors (its console, its log): never take it for the caller.
  if (!WasInherited(handle, inherited) || fcntl(handle, F_GETFD) < 0)
    return "is not an open descriptor";
  dev_t mine = 0, theirs = 0;
  if (TerminalDevice(console_fd, &mine) && TerminalDevice(handle, &theirs) && mine == theirs)
    return "is the local console's terminal";
  // A telnet handle is a socket: a pty would stay in its line discipline's modes, a
  // pipe's write end would take the telnet offers and nothing would answer.
  using Kind = pc::HandedLines::Kind;
  std::string why =
      LineDescriptorProblem(handle, kind == Kind::kTelnet ? LineNeed::kSocket : LineNeed::kStream);
  if (why.empty() && kind == Kind::kSerial && !isatty(handle)) why = "is not a serial port";
  return why;
}

pc::LineBackend* HandedLineProvider::Open(Kind kind, int32_t handle, std::string* why) {
  *why = HandedLineProblem(kind, handle, inherited_, console_fd_);
  if (!why->empty()) return nullptr;
  std::string value;
  if (kind == Kind::kTelnet) {
    value = "fd:" + std::to_string(handle);
  } else {
    // A tty line of its own on the same device, so the door sets it up and
    // puts it back as it does any serial port.
    char path[PATH_MAX];
    ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(handle)).c_str(), path, sizeof path - 1);
    value = "tty:" + (n > 0 ? std::string(path, static_cast<size_t>(n))
                            : "/proc/self/fd/" + std::to_string(handle));
  }
  std::string error;
  line_ = OpenLine(value, clock_, nullptr, &error);
  if (!line_) {
    // The reason without the value it names: that was made up here.
    size_t cut = error.find("\": ");
    *why = "cannot be used: " + (cut == std::string::npos ? error : error.substr(cut + 3));
    return nullptr;
  }
  if (on_handed) on_handed(handle);
  return line_.get();
}

}  // namespace host
