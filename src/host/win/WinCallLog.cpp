/*
 * Stamps call events and warnings with local time and appends them to a log file, to a stdio
 * stream, or to both. Write builds the line under g_lock, Put sends it to the file, and the stream
 * gets it at once or, for a held warning, when the held lines are shown. A failure to open or
 * write closes the file and leaves one warning, after which calls go on without a log. The text of
 * the end line is kept ready in advance, so that a control event can write it from another thread.
 */
#include "host/win/WinCallLog.h"

#include <windows.h>

#include <mutex>

#include "host/system/Cp437.h"
#include "host/system/LogLine.h"
#include "host/win/WinClock.h"
#include "host/win/WinRunner.h"

namespace host::win {
namespace {

std::mutex g_lock;  // the control handler's thread writes the owed line

// The bias counts minutes west of UTC, so the sign is turned: a bias of -60 with a daylight bias
// of -60 gives -120, hence 7200 seconds east.
void NowAndOffset(int64_t* unix_us, long* utc_offset) {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  *unix_us = FileTimeToUnixUs(uint64_t{ft.dwHighDateTime} << 32 | ft.dwLowDateTime);
  TIME_ZONE_INFORMATION tz;
  DWORD id = GetTimeZoneInformation(&tz);
  long bias = tz.Bias;
  if (id == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
  if (id == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
  *utc_offset = -bias * 60;
}

}  // namespace

std::string WinCallLogLine(int64_t unix_us, long utc_offset, const std::string& text) {
  // Rounds down before 1970 as well: -1 becomes second -1, where plain division would give 0.
  int64_t secs = unix_us >= 0 ? unix_us / 1000000 : (unix_us - 999999) / 1000000;
  char stamp[32];
  std::string line(stamp, FormatLogStamp(stamp, secs, utc_offset));
  line += ' ';
  AppendLogText(line, text);
  line += '\n';
  return line;
}

WinCallLog::WinCallLog(const std::string& path, std::FILE* err, bool events_to_err,
                       bool hold_warnings)
    : path_(path), err_(err), events_to_err_(events_to_err), hold_warnings_(hold_warnings) {
  Open();
}

WinCallLog::~WinCallLog() {
  if (file_) CloseHandle(file_);
}

void WinCallLog::Open() {
  if (path_.empty()) return;
  std::wstring wide = Widen(path_);
  // Appended to by every node at once; a link or junction is not followed, since the
  // log would land in whatever it names.
  HANDLE h =
      CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved first, since the attribute query below can replace the last error.
    DWORD e = GetLastError();
    DWORD attrs = GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
      Problem(path_ + " is a folder, not a regular file");
    else
      Problem("cannot open " + path_ + ": " + ErrorText(e));
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Asked of the open handle, not the path, so the answer holds for the very object that would be
  // written. If the query itself fails, info stays zeroed and the message is the plain one.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      GetFileType(h) != FILE_TYPE_DISK) {
    bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    CloseHandle(h);
    Problem(path_ + (link ? " is a symbolic link, which the door does not follow"
                          : " is not a regular file"));
    return;
  }
  file_ = h;
}

// Leaves file_ null, which makes each later Put return at once, so a broken log is reported once
// and not per line.
void WinCallLog::Problem(const std::string& what) {
  if (file_) CloseHandle(file_);
  file_ = nullptr;
  std::string line = "kovari: warning: KOVARI_LOG: " + what + "; the call is not logged\n";
  if (hold_warnings_) {
    held_.push_back(line);
  } else if (err_) {
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }
}

void WinCallLog::Put(const std::string& line) {
  if (!file_) return;
  // One write per line, so the nodes' lines never interleave in a shared log.
  DWORD put = 0;
  if (!WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) ||
      put != line.size())
    Problem("cannot write " + path_ + ": " + ErrorText(GetLastError()));
}

void WinCallLog::Write(const std::string& text, bool warning) {
  std::lock_guard<std::mutex> hold(g_lock);
  int64_t now;
  long offset;
  NowAndOffset(&now, &offset);
  std::string line = WinCallLogLine(now, offset, text);
  Put(line);
  // A plain event goes on to the stream only with events_to_err_; a warning always does.
  if (!events_to_err_ && !warning) return;
  if (hold_warnings_) {
    if (warning) held_.push_back(line);
  } else if (err_) {
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }
}

void WinCallLog::StartupMessage(const std::string& text, bool in_end) {
  startup_.emplace_back(text, in_end);
}

void WinCallLog::EndOwed(bool owed) {
  std::lock_guard<std::mutex> hold(g_lock);
  end_owed_ = owed;
  // Built ahead with its facts, so the control handler has only to add the stamp and the cause.
  owed_ = owed ? facts_ + ": end: " : std::string();
}

void WinCallLog::SetFacts(const pc::CallFacts& facts, const std::string& sysop_node) {
  std::lock_guard<std::mutex> hold(g_lock);
  facts_ = CallLogFacts(facts, sysop_node);
  if (end_owed_) owed_ = facts_ + ": end: ";
}

void WinCallLog::WriteEndByEvent(const char* what) {
  // From a fault, the lock may be held by the thread that faulted: no line then.
  std::unique_lock<std::mutex> hold(g_lock, std::try_to_lock);
  // An empty owed_ means that no end is due or that it was already written.
  if (!hold.owns_lock() || owed_.empty()) return;
  int64_t now;
  long offset;
  NowAndOffset(&now, &offset);
  std::string line = WinCallLogLine(now, offset, owed_);
  // Takes off the line end, so that the cause follows "end: " on the same line.
  line.pop_back();
  line += std::string(what) + ", no exit code\n";
  owed_.clear();
  Put(line);
  if (events_to_err_ && err_) {
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }
}

void WinCallLog::ShowStartupMessages() {
  if (!err_) return;
  for (const auto& [text, in_end] : startup_) {
    if (in_end && events_to_err_) continue;
    std::string line;
    for (unsigned char c : text) {
      // BEL is dropped and other control bytes show as '?'; the rest turns from CP437 to UTF-8, so
      // 0x82 comes out as é.
      if (c == 7) continue;
      if (c < 0x20 || c == 0x7F)
        line += '?';
      else
        AppendUtf8(line, Cp437ToUnicode(c));
    }
    line += '\n';
    std::fputs(line.c_str(), err_);
  }
  std::fflush(err_);
}

void WinCallLog::ShowHeldWarnings() {
  if (err_)
    for (const std::string& l : held_) std::fputs(l.c_str(), err_);
  // Emptied even without a stream, so a second call repeats nothing.
  held_.clear();
  if (err_) std::fflush(err_);
}

}  // namespace host::win
