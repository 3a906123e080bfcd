/*
 * Stamps the lines of a call and sends them to a log file, to standard error or to a list held for
 * later. The constructor settles whether standard error may be used before it opens the file,
 * since opening can already bring a warning. Beside this path, the end line is prepared ahead in
 * one of two slots, so the signal handler, which finds the live sink through g_sink, has only the
 * time and the signal to add. A failing log file is given up alone; standard error goes on.
 */
#include "host/system/CallLog.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/system/Cp437.h"
#include "host/system/LogLine.h"

namespace host {

namespace {

// Set by the constructor for LogEndBySignal, which is handed nothing but the signal number.
CallLogSink* g_sink = nullptr;

// localtime_r may take the C library's locks, so this runs when a line is made or an end line
// prepared, not in the signal handler.
long UtcOffsetAt(time_t secs) {
  struct tm tm {};
  localtime_r(&secs, &tm);
  return tm.tm_gmtoff;
}

}  // namespace

std::string CallLogLine(int64_t unix_us, const std::string& text) {
  time_t secs = static_cast<time_t>(unix_us / 1000000);
  char stamp[32];
  // The stamp has no terminator, so the returned length bounds the copy.
  std::string line(stamp, FormatLogStamp(stamp, secs, UtcOffsetAt(secs)));
  line += ' ';
  AppendLogText(line, text);
  line += '\n';
  return line;
}

CallLogSink::CallLogSink(const std::string& path, std::FILE* err, bool events_to_err,
                         bool hold_warnings, const std::vector<int>& callers_fds)
    : path_(path), err_(err), events_to_err_(events_to_err), hold_warnings_(hold_warnings) {
  err_fd_ = err_ ? fileno(err_) : -1;
  // Before anything is said: a problem with the log must not reach the caller.
  for (int fd : callers_fds) AvoidCallersDescriptor(fd);
  Open();
  g_sink = this;
}

CallLogSink::~CallLogSink() {
  // A sink made later may have taken this place and must stay reachable for the handler.
  if (g_sink == this) g_sink = nullptr;
  if (fd_ >= 0) close(fd_);
}

void CallLogSink::Open() {
  if (path_.empty()) return;
  const char* p = path_.c_str();
  // A link is not followed: the log would land in whatever file it names. Nor does a
  // FIFO without a reader hold the door: what is not a plain file is refused.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  // Created 0640 whatever the umask: the group of the BBS's users may read it.
  fd_ = open(p, kFlags | O_CREAT | O_EXCL, 0640);
  if (fd_ >= 0) {
    fchmod(fd_, 0640);
  } else if (errno == EEXIST) {
    // A file that was there already keeps its own mode.
    fd_ = open(p, kFlags);
  }
  struct stat st {};
  if (fd_ < 0) {
    // lstat may overwrite errno, so the reason for the failed open is kept first.
    int e = errno;
    if (lstat(p, &st) == 0 && S_ISLNK(st.st_mode))
      Problem(path_ + " is a symbolic link, which the door does not follow");
    else if (e == ENXIO)
      Problem(path_ + " is a FIFO, not a regular file");
    else
      Problem("cannot open " + path_ + ": " + std::strerror(e));
    return;
  }
  // A FIFO that has a reader opens without error, so the type is checked on the open descriptor
  // too.
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Problem(path_ +
            (S_ISFIFO(st.st_mode) ? " is a FIFO, not a regular file" : " is not a regular file"));
    return;
  }
  // O_NONBLOCK served the open alone; from here on writes may block.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

void CallLogSink::Problem(const std::string& what) {
  // Said once; the call goes on without its log.
  if (fd_ >= 0) close(fd_);
  // With -1 here Write passes the file by, which is why the warning comes only once.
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
    // A short write ends the logging just as an error does.
    if (w != static_cast<ssize_t>(line.size()))
      Problem("cannot write " + path_ + ": " + (w < 0 ? std::strerror(errno) : "disk full"));
  }
  if (!events_to_err_ && !warning) return;
  if (hold_warnings_) {
    // While warnings are held, a plain event reaches the file alone, even with events_to_err_ set.
    if (warning) held_.push_back(line);
  } else if (err_) {
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }
}

void CallLogSink::StartupMessage(const std::string& text, bool in_end) {
  startup_.emplace_back(text, in_end);
}

void CallLogSink::ShowStartupMessages() {
  if (!err_) return;
  for (const auto& [text, in_end] : startup_) {
    // Standard error is the log then: the end line has said it.
    if (in_end && events_to_err_) continue;
    std::string line;
    for (unsigned char c : text) {
      if (c == 7) continue;  // the beeps are the console's
      if (c < 0x20 || c == 0x7F)
        line += '?';  // a file name's line end forges no second line
      else
        AppendUtf8(line, Cp437ToUnicode(c));
    }
    line += '\n';
    std::fputs(line.c_str(), err_);
  }
  std::fflush(err_);
}

void CallLogSink::SetFacts(const pc::CallFacts& facts, const std::string& sysop_node) {
  facts_ = CallLogFacts(facts, sysop_node);
  // The prepared end line quotes the facts, so it is made anew when they change.
  if (end_owed_) SetOwed(facts_ + ": end: ");
}

void CallLogSink::EndOwed(bool owed) {
  end_owed_ = owed;
  if (owed)
    SetOwed(facts_ + ": end: ");
  else
    owed_ = -1;
}

// Fills the slot not in force, then points owed_ at it: with owed_ at 0 slot 1 is filled, with 1
// or -1 slot 0.
void CallLogSink::SetOwed(const std::string& text) {
  int next = owed_ == 0 ? 1 : 0;
  Owed& slot = owed_slots_[next];
  std::string shown;
  AppendLogText(shown, text);
  // Text beyond the slot's 1024 bytes is cut, which bounds the handler's copy.
  slot.len = std::min(shown.size(), sizeof slot.text);
  std::memcpy(slot.text, shown.data(), slot.len);
  slot.utc_offset = UtcOffsetAt(time(nullptr));
  owed_ = next;
}

void CallLogSink::WriteEndBySignal(int sig) {
  int which = owed_;
  if (which < 0) return;
  // Cleared before the line is built, so a further signal arriving from here on writes no second
  // end line.
  owed_ = -1;
  const Owed& slot = owed_slots_[which];
  // 25 bytes of stamp, a blank and at most 1024 of text leave 102 for the ending.
  char line[sizeof slot.text + 128];
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  size_t n = FormatLogStamp(line, now.tv_sec, slot.utc_offset);
  line[n++] = ' ';
  std::memcpy(line + n, slot.text, slot.len);
  n += slot.len;
  auto put = [&](const char* s) {
    while (*s && n < sizeof line - 1) line[n++] = *s++;
  };
  char number[12];
  // The digits come out last first: 15 gives 5, then 1, and they are written back to front below.
  size_t digits = 0;
  for (int v = sig; digits == 0 || v > 0; v /= 10)
    number[digits++] = static_cast<char>('0' + v % 10);
  put("killed by signal ");
  while (digits > 0) line[n++] = number[--digits];
  if (const char* name = sigabbrev_np(sig)) {
    put(" (SIG");
    put(name);
    put(")");
  }
  put(", no exit code\n");
  if (fd_ >= 0) (void)!write(fd_, line, n);
  if (events_to_err_ && err_fd_ >= 0) (void)!write(err_fd_, line, n);
}

void CallLogSink::AvoidCallersDescriptor(int fd) {
  struct stat a, b;
  // Device and inode are compared, not descriptor numbers, since a duplicate has another number
  // for the same file.
  if (err_ && fstat(fd, &a) == 0 && fstat(fileno(err_), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino)
    err_ = nullptr;
  // The handler writes by descriptor, so err_fd_ has to follow err_.
  err_fd_ = err_ ? fileno(err_) : -1;
}

void CallLogSink::ShowHeldWarnings() {
  if (err_)
    for (const std::string& l : held_) std::fputs(l.c_str(), err_);
  // Emptied even without standard error, so a second call repeats nothing.
  held_.clear();
  if (err_) std::fflush(err_);
}

void LogEndBySignal(int sig) {
  if (g_sink) g_sink->WriteEndBySignal(sig);
}

}  // namespace host
