// The sysop's call log: KOVARI_LOG's file, standard error without a local
// screen, and the warnings held back while the local screen is drawn.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "pc/HostInterfaces.h"

namespace host {

class CallLogSink : public pc::CallLog {
 public:
  // `path` empty: no log file. Warnings go to `err` too, held for ShowHeldWarnings
  // while `hold_warnings` (a local screen draws there); `events_to_err`: every
  // line goes there. `err` may be null: nothing goes to standard error at all.
  CallLogSink(const std::string& path, std::FILE* err, bool events_to_err, bool hold_warnings);
  ~CallLogSink() override;
  CallLogSink(const CallLogSink&) = delete;
  CallLogSink& operator=(const CallLogSink&) = delete;

  void Event(const std::string& text) override { Write(text, false); }
  void Warning(const std::string& text) override { Write(text, true); }

  // After the local screen has closed: the warnings it would have hidden.
  void ShowHeldWarnings();
  // `fd` carries the caller's line: when standard error is that same file (inetd
  // passes the socket as 0, 1 and 2), nothing more goes to standard error.
  void AvoidCallersDescriptor(int fd);

 private:
  void Write(const std::string& text, bool warning);
  void Problem(const std::string& what);

  std::string path_;
  int fd_ = -1;
  std::FILE* err_;
  bool events_to_err_;
  bool hold_warnings_;
  std::vector<std::string> held_;
};

// One log line: ISO 8601 local time with its offset, a blank, the text with
// control characters shown as "?" and CP437 as UTF-8.
std::string CallLogLine(int64_t unix_us, const std::string& text);

}  // namespace host
