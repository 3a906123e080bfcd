/*
 * Builds the parts of a log line: the stamp, the opening facts and the cleaned text. The stamp is
 * worked out with integer arithmetic into the caller's buffer, with no allocation, while the other
 * two build strings and belong outside a signal handler.
 */
#include "host/system/LogLine.h"

#include "host/system/Cp437.h"

namespace host {
namespace {

// Fills from the right with leading zeros: 7 in width 2 gives 07. Digits beyond the width are
// lost.
void PutDigits(char* out, long value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

}  // namespace

void AppendLogText(std::string& line, const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F)
      line += '?';
    else
      AppendUtf8(line, Cp437ToUnicode(c));
  }
}

size_t FormatLogStamp(char* out, int64_t unix_s, long utc_offset) {
  // The civil date of a day count, without the C library's locks.
  int64_t t = unix_s + utc_offset;
  // Rounds down before 1970 too: -1 s is day -1, second 86399.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  // Years are counted from 1 March here, which puts the leap day last. Day 0 gives doy 306 and mp
  // 10, so day 1, month 1, and year 1969 raised to 1970 because January belongs to the next civil
  // year.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  PutDigits(out, static_cast<long>(year), 4);
  out[4] = '-';
  PutDigits(out + 5, static_cast<long>(month), 2);
  out[7] = '-';
  PutDigits(out + 8, static_cast<long>(day), 2);
  out[10] = 'T';
  PutDigits(out + 11, static_cast<long>(secs / 3600), 2);
  out[13] = ':';
  PutDigits(out + 14, static_cast<long>(secs / 60 % 60), 2);
  out[16] = ':';
  PutDigits(out + 17, static_cast<long>(secs % 60), 2);
  long off = utc_offset / 60;
  // The sign is taken first, so the digits come from a positive number: -12600 s is -210 minutes,
  // written -03:30.
  out[19] = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  PutDigits(out + 20, off / 60, 2);
  out[22] = ':';
  PutDigits(out + 23, off % 60, 2);
  return 25;
}

std::string CallLogFacts(const pc::CallFacts& f, const std::string& sysop_node) {
  std::string line = "local";
  if (!f.local) line = "COM" + std::to_string(f.com_port) + " " + std::to_string(f.speed);
  std::string node = sysop_node.empty() ? std::to_string(f.node) : sysop_node;
  return "node " + node + " caller \"" + f.caller + "\" line " + line;
}

}  // namespace host
