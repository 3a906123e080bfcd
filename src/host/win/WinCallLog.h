// The sysop's call log on Windows: KOVARI_LOG's file, opened for appending and shared
// with the other nodes' doors, and standard error without a local screen.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/system/LogLine.h"
#include "pc/HostInterfaces.h"

namespace host::win {

class WinCallLog : public pc::CallLog {
 public:
  // As the POSIX log: `path` empty for none; warnings also to `err`, held while
  // `hold_warnings`; every line to `err` with `events_to_err`; `err` may be null.
  WinCallLog(const std::string& path, std::FILE* err, bool events_to_err, bool hold_warnings);
  ~WinCallLog() override;
  WinCallLog(const WinCallLog&) = delete;
  WinCallLog& operator=(const WinCallLog&) = delete;

  void Event(const std::string& text) override { Write(facts_ + ": " + text, false); }
  void Warning(const std::string& text) override { Write(facts_ + ": warning: " + text, true); }
  void StartupMessage(const std::string& text, bool in_end) override;
  void EndOwed(bool owed) override;
  // As the POSIX log: the facts the door told last open each line.
  void SetFacts(const pc::CallFacts& facts, const std::string& sysop_node);

  void ShowHeldWarnings();
  void ShowStartupMessages();
  std::FILE* err() const { return err_; }
  // From the control handler, when the process is about to be ended from outside:
  // the owed end line, once.
  void WriteEndByEvent(const char* what);

 private:
  void Open();
  void Write(const std::string& text, bool warning);
  void Problem(const std::string& what);
  void Put(const std::string& line);

  std::string path_;
  void* file_ = nullptr;
  std::FILE* err_;
  bool events_to_err_;
  bool hold_warnings_;
  std::vector<std::string> held_;
  std::vector<std::pair<std::string, bool>> startup_;
  std::string owed_;
  std::string facts_ = CallLogFacts(pc::CallFacts{}, "");
  bool end_owed_ = false;
};

// One log line: ISO 8601 local time with its offset, a blank, the text shown as on
// POSIX, a line end; `unix_us` UTC, `utc_offset` seconds east.
std::string WinCallLogLine(int64_t unix_us, long utc_offset, const std::string& text);

}  // namespace host::win
