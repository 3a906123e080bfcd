/*
 * Writes the call log: an event or warning becomes one stamped UTF-8 line for the log file,
 * standard error or both. Write formats the line and sends it out; a file fault there or in the
 * constructor goes to Problem, which closes the file and so ends logging for this object. Warnings
 * that must wait gather in held_ until ShowHeldWarnings prints them.
 */
#include "host/CallLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/Cp437.h"

namespace host {

std::string CallLogLine(int64_t unix_us, const std::string& text) {
  time_t secs = static_cast<time_t>(unix_us / 1000000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char stamp[40];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  // The sign is already noted, so the division works on a positive count: -210 minutes print as
  // -03:30.
  if (off < 0) off = -off;
  std::snprintf(stamp + n, sizeof stamp - n, "%c%02ld:%02ld", sign, off / 60, off % 60);
  std::string line = stamp;
  line += ' ';
  // A drop file's name with a line end in it must not forge a second entry.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F)
      line += '?';
    else
      AppendUtf8(line, Cp437ToUnicode(c));
  }
  line += '\n';
  return line;
}

CallLogSink::CallLogSink(const std::string& path, std::FILE* err, bool events_to_err,
                         bool hold_warnings)
    : path_(path), err_(err), events_to_err_(events_to_err), hold_warnings_(hold_warnings) {
  if (path_.empty()) return;
  // Created 0640 whatever the umask: the group of the BBS's users may read it.
  fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0640);
  if (fd_ >= 0) {
    fchmod(fd_, 0640);
  } else if (errno == EEXIST) {
    // O_EXCL failed because the file exists: it is opened as it stands and keeps its mode.
    fd_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  }
  if (fd_ < 0) Problem("cannot open " + path_ + ": " + std::strerror(errno));
}

CallLogSink::~CallLogSink() {
  if (fd_ >= 0) close(fd_);
}

void CallLogSink::Problem(const std::string& what) {
  // Said once; the call goes on without its log.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  std::string line = "kovari: warning: KOVARI_LOG: " + what + "; the call is not logged\n";
  if (hold_warnings_) {
    held_.push_back(line);
  } else if (err_) {
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }
}

void CallLogSink::Write(const std::string& text, bool warning) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::string line = CallLogLine(int64_t{tv.tv_sec} * 1000000 + tv.tv_usec, text);
  if (fd_ >= 0) {
    // One write per line, so the nodes' lines never interleave in a shared log.
    ssize_t w = write(fd_, line.data(), line.size());
    // write sets errno only when it returns -1; a short count has no error code to show.
    if (w != static_cast<ssize_t>(line.size()))
      Problem("cannot write " + path_ + ": " + (w < 0 ? std::strerror(errno) : "disk full"));
  }
  if (!events_to_err_ && !warning) return;
  if (hold_warnings_) {
    // While lines are held, an event is not kept for later, even with events_to_err_ set.
    if (warning) held_.push_back(line);
  } else if (err_) {
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }
}

// Compares device and inode, as one file can have several descriptors. With err_ null, lines
// already held are later cleared unshown.
void CallLogSink::AvoidCallersDescriptor(int fd) {
  struct stat a, b;
  if (err_ && fstat(fd, &a) == 0 && fstat(fileno(err_), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    err_ = nullptr;
}

void CallLogSink::ShowHeldWarnings() {
  if (err_)
    for (const std::string& l : held_) std::fputs(l.c_str(), err_);
  held_.clear();
  if (err_) std::fflush(err_);
}

}  // namespace host
