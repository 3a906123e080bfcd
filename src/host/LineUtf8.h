// CP437 and UTF-8 on a caller's line whose terminal speaks UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Appends the UTF-8 form of CP437 bytes. ASCII, control codes included, passes as it
// is: the caller's terminal needs ESC, CR and LF, not their glyphs.
void Cp437ToUtf8(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

// UTF-8 from the caller to CP437 bytes, split anywhere between reads. Characters the PC
// has not, and every broken sequence, become '?'.
class Utf8ToCp437 {
 public:
  void Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out);

 private:
  char32_t code_ = 0;
  char32_t min_ = 0;  // below this the sequence was overlong
  int need_ = 0;      // continuation bytes still expected
};

}  // namespace host
