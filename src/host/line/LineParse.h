// KOVARI_COMn's values read without opening anything: the same words on every host.
#pragma once

#include <string>

namespace host {

struct LineOptions {
  bool clocal = false;  // no modem lines: carrier and CTS always present (tty)
  bool telnet = false;  // the stream carries the telnet protocol
  bool utf8 = false;    // the caller's terminal speaks UTF-8 (and is a vt)
  bool vt = false;      // a terminal of today: clears must home, a form feed must clear
  bool pace = false;    // hold output to the line speed
  bool fold = true;     // CR LF and CR NUL from the caller become one CR (off: nofold)
  bool quiet = false;   // no result code at the hang-up (ATQ1)
  int irq = 0;          // the IRQ the port is wired to; 0 for the port's standard one
  int descriptor = -1;  // the number an fd: or rawfd: line names
};

enum class LineKind { kListen, kConnect, kFd, kRawFd, kStdio, kTty };

struct LineRequest {
  LineKind kind = LineKind::kStdio;
  std::string arg;  // what follows the kind's colon, up to the options
  LineOptions options;
};

// False with *why set (the value itself not named) when `value` is malformed.
bool ParseLineRequest(const std::string& value, LineRequest* req, std::string* why);

// [ADDR:]PORT of a listen: or connect: line (`kind` names it in a message); ADDR is
// 127.0.0.1 when left out, in brackets when IPv6. False with *why set when malformed
// or the port is below `min_port`.
bool SplitLineAddress(const std::string& kind, const std::string& arg, long min_port,
                      std::string* host, std::string* port, std::string* why);

// A decimal number of at most `max`, digits only.
bool ParseLineNumber(const std::string& s, long max, long* out);

// The value in a message: one line, bounded, whatever the environment held.
std::string PrintableValue(const std::string& value);

}  // namespace host
