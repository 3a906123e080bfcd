/*
 * Compacts new bytes in place, reading ahead of where it writes, and carries a CR that ended one
 * call over to the next in after_cr_.
 */
#include "host/line/LineFold.h"

#include <cstring>

namespace host {

void EnterFold::Fold(std::vector<uint8_t>& buf, size_t from) {
  if (from >= buf.size()) return;
  uint8_t* p = buf.data();
  size_t n = buf.size();
  size_t in = from;
  if (after_cr_ && (p[in] == '\n' || p[in] == '\0')) ++in;
  after_cr_ = false;
  // Most reads hold no CR at all: leave them untouched.
  const void* cr = std::memchr(p + in, '\r', n - in);
  if (!cr) {
    if (in > from) buf.erase(buf.begin() + static_cast<std::ptrdiff_t>(from));
    return;
  }
  // CR LF A becomes CR A, one byte shorter.
  size_t out = from;
  while (in < n) {
    uint8_t b = p[in++];
    p[out++] = b;
    if (b != '\r') continue;
    if (in == n) {
      after_cr_ = true;
      break;
    }
    if (p[in] == '\n' || p[in] == '\0') ++in;
  }
  buf.resize(out);
}

}  // namespace host
