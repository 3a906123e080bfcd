// CP437 and UTF-8 on a caller's line whose terminal speaks UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/system/Cp437.h"

namespace host {

// Appends the UTF-8 form of CP437 bytes. ASCII, control codes included, passes as it
// is: the caller's terminal needs ESC, CR and LF, not their glyphs.
void Cp437ToUtf8(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

// The door's output for a terminal of today (xterm, PuTTY, a web client). Such a
// terminal homes the cursor on neither ESC[2J nor a form feed, where the PC's ANSI
// driver and BBS terminals do; the door relies on that, so both become ESC[2J ESC[H.
// With utf8 the PC's characters are also turned into UTF-8. State carries across
// calls, since the door hands its bytes over one at a time.
class VtTerminalOut {
 public:
  explicit VtTerminalOut(bool utf8) : utf8_(utf8) {}
  void Encode(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

 private:
  bool utf8_;
  int seen_ = 0;  // how much of ESC [ 2 has just passed
};

// UTF-8 from the caller to CP437 bytes, split anywhere between reads. Characters the PC
// has not, and every broken sequence, become '?'.
class Utf8ToCp437 {
 public:
  void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

 private:
  Utf8Decoder decoder_;
};

}  // namespace host
