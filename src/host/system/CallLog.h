// The sysop's call log: KOVARI_LOG's file, standard error without a local
// screen, and the warnings held back while the local screen is drawn.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/system/LogLine.h"
#include "pc/HostInterfaces.h"

namespace host {

class CallLogSink : public pc::CallLog {
 public:
  // `path` empty: no log file. Warnings go to `err` too, held for ShowHeldWarnings
  // while `hold_warnings` (a local screen draws there); `events_to_err`: every
  // line goes there. `err` may be null: nothing goes to standard error at all; so
  // when it is one of `callers_fds`, the caller's line.
  CallLogSink(const std::string& path, std::FILE* err, bool events_to_err, bool hold_warnings,
              const std::vector<int>& callers_fds = {});
  ~CallLogSink() override;
  CallLogSink(const CallLogSink&) = delete;
  CallLogSink& operator=(const CallLogSink&) = delete;

  void Event(const std::string& text) override { Write(facts_ + ": " + text, false); }
  void Warning(const std::string& text) override { Write(facts_ + ": warning: " + text, true); }
  void StartupMessage(const std::string& text, bool in_end) override;
  void EndOwed(bool owed) override;
  // The call's facts as the door told them last, which open each of its lines;
  // `sysop_node` (KOVARI_NODE) names the node before the drop file does.
  void SetFacts(const pc::CallFacts& facts, const std::string& sysop_node);

  // After the local screen has closed: the warnings it would have hidden.
  void ShowHeldWarnings();
  // With no local screen, after a start-up that failed: its messages, each on one
  // line as the door wrote it; one that the end line on standard error carries is
  // not told twice.
  void ShowStartupMessages();
  // `fd` carries the caller's line: when standard error is that same file (inetd
  // passes the socket as 0, 1 and 2), nothing more goes to standard error.
  void AvoidCallersDescriptor(int fd);
  // Standard error, or null when nothing may go there.
  std::FILE* err() const { return err_; }

  // From the handler of a signal that ends the process: the owed end line, with
  // async-signal-safe calls only, once.
  void WriteEndBySignal(int sig);

 private:
  void Open();
  void Write(const std::string& text, bool warning);
  void Problem(const std::string& what);
  void SetOwed(const std::string& text);

  std::string path_;
  int fd_ = -1;
  std::FILE* err_;
  int err_fd_ = -1;
  bool events_to_err_;
  bool hold_warnings_;
  std::vector<std::string> held_;
  std::vector<std::pair<std::string, bool>> startup_;
  std::string facts_ = CallLogFacts(pc::CallFacts{}, "");
  bool end_owed_ = false;
  // The owed end line, ready to write: two slots, so that a signal never sees one
  // half made; `owed_` names the one in force, -1 none.
  struct Owed {
    char text[1024];
    size_t len = 0;
    long utc_offset = 0;  // seconds, as the time zone stood when it was made
  };
  Owed owed_slots_[2];
  volatile std::sig_atomic_t owed_ = -1;
};

// The handler's way to the live sink, if there is one.
void LogEndBySignal(int sig);

// One log line: ISO 8601 local time with its offset, a blank, the text with
// control characters shown as "?" and CP437 as UTF-8.
std::string CallLogLine(int64_t unix_us, const std::string& text);
}  // namespace host
