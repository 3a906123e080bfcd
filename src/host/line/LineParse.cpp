/*
 * Reads line values as text alone, touching no device or socket. ParseLineRequest takes the kind
 * from the part before the first comma, then the options one by one; SplitLineAddress later splits
 * the argument of a network line. Both return false with a reason for the user, in which text from
 * the value passes through PrintableValue.
 */
#include "host/line/LineParse.h"

#include <cstring>

namespace host {

std::string PrintableValue(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    // The limit is tested before each byte, so the result has at most 80 characters plus the dots.
    if (out.size() >= 80) {
      out += "...";
      break;
    }
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  return out;
}

bool ParseLineNumber(const std::string& s, long max, long* out) {
  // Ten digits fit a 64-bit long, so the sum below cannot overflow there. Leading zeros count too:
  // eleven digits are refused even if the value is small.
  if (s.empty() || s.size() > 10) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

namespace {

bool StartsWith(const std::string& s, const char* prefix, std::string* rest) {
  size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  *rest = s.substr(n);
  return true;
}

}  // namespace

// Fills *req as it goes, so start from a fresh one and ignore it after a failure.
bool ParseLineRequest(const std::string& value, LineRequest* req, std::string* why) {
  // The first comma ends the argument, so a tty path cannot contain one.
  size_t comma = value.find(',');
  std::string head = value.substr(0, comma);
  if (head == "stdio") {
    req->kind = LineKind::kStdio;
  } else if (StartsWith(head, "listen:", &req->arg)) {
    req->kind = LineKind::kListen;
    req->options.telnet = true;
  } else if (StartsWith(head, "connect:", &req->arg)) {
    req->kind = LineKind::kConnect;
  } else if (StartsWith(head, "fd:", &req->arg)) {
    req->kind = LineKind::kFd;
    req->options.telnet = true;
  } else if (StartsWith(head, "rawfd:", &req->arg)) {
    req->kind = LineKind::kRawFd;
  } else if (StartsWith(head, "tty:", &req->arg)) {
    req->kind = LineKind::kTty;
    if (req->arg.empty()) {
      *why = "no device path after tty:";
      return false;
    }
  } else {
    *why = "expected listen:[ADDR:]PORT, connect:[ADDR:]PORT, fd:N, rawfd:N, stdio or tty:PATH";
    return false;
  }
  long fd;
  // A bad number is not refused here: `descriptor` stays -1 and opening the line reports it.
  if ((req->kind == LineKind::kFd || req->kind == LineKind::kRawFd) &&
      ParseLineNumber(req->arg, 1 << 20, &fd))
    req->options.descriptor = static_cast<int>(fd);
  std::string rest;
  while (comma != std::string::npos) {
    size_t next = value.find(',', comma + 1);
    // In "fd:3,vt,irq=5" the commas are at 4 and 7, so 7 - 4 - 1 = 2 characters give "vt". The
    // last option runs to the end; a trailing comma yields an empty one, refused as unknown.
    std::string opt = value.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
    if (opt == "clocal") {
      req->options.clocal = true;
    } else if (opt == "telnet") {
      req->options.telnet = true;
    } else if (opt == "utf8") {
      req->options.utf8 = true;
    } else if (opt == "vt") {
      req->options.vt = true;
    } else if (opt == "pace") {
      req->options.pace = true;
    } else if (opt == "nofold") {
      req->options.fold = false;
    } else if (opt == "quiet") {
      req->options.quiet = true;
    } else if (StartsWith(opt, "irq=", &rest)) {
      long irq;
      if (!ParseLineNumber(rest, 15, &irq) || irq < 1 || irq == 2) {
        *why = "option \"" + PrintableValue(opt) + "\": the IRQ is a number from 1 to 15, not 2";
        return false;
      }
      req->options.irq = static_cast<int>(irq);
    } else {
      *why = "unknown option \"" + PrintableValue(opt) +
             "\" (clocal, telnet, utf8, vt, pace, nofold, quiet, irq=N)";
      return false;
    }
    comma = next;
  }
  return true;
}

bool SplitLineAddress(const std::string& kind, const std::string& arg, long min_port,
                      std::string* host, std::string* port, std::string* why) {
  *host = "127.0.0.1";
  if (!arg.empty() && arg[0] == '[') {
    size_t close = arg.find(']');
    // "[::1]:23" has its bracket at 4: the host is the 3 characters from 1, the port starts at 6.
    if (close == std::string::npos || close + 1 >= arg.size() || arg[close + 1] != ':') {
      *why = "expected [ADDR]:PORT";
      return false;
    }
    *host = arg.substr(1, close - 1);
    *port = arg.substr(close + 2);
  } else {
    // First and last colon differ when there are several, as in ::1:23, where the port could not
    // be told from the address.
    size_t colon = arg.rfind(':');
    if (colon == std::string::npos) {
      *port = arg;
    } else if (arg.find(':') != colon) {
      *why = "an IPv6 address goes in brackets: " + kind + "[ADDR]:PORT";
      return false;
    } else {
      *host = arg.substr(0, colon);
      *port = arg.substr(colon + 1);
    }
  }
  long n;
  if (!ParseLineNumber(*port, 65535, &n) || n < min_port) {
    *why = "the port must be a number from " + std::to_string(min_port) + " to 65535";
    return false;
  }
  // Reached by ":23" or "[]:23"; a bare "23" keeps the default address.
  if (host->empty()) {
    *why = "no address before the port";
    return false;
  }
  return true;
}

}  // namespace host
