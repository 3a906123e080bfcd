// The PC character set and Unicode, both ways.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The glyph a PC shows for `c` (control codes included: 1 is a smiling face).
char32_t Cp437ToUnicode(uint8_t c);
// The PC character for `u`, or -1 when the PC has none.
int UnicodeToCp437(char32_t u);
// Appends the UTF-8 form of `u` to `out`.
void AppendUtf8(std::string& out, char32_t u);

// The first `rows` rows of an 80-column text screen of (character, attribute) cells as
// plain UTF-8 lines, for standard error where no terminal draws: up to the last row
// that is not blank, each without its trailing blanks, the beeps (which have sounded)
// left out.
std::string PlainScreenText(const uint8_t* cells, int rows);

// UTF-8 taken one byte at a time, so a sequence may be split anywhere.
class Utf8Decoder {
 public:
  static constexpr int32_t kMore = -1;     // the byte starts or continues a sequence
  static constexpr int32_t kInvalid = -2;  // a stray continuation, a byte UTF-8 never uses,
                                           // an overlong form, a surrogate, beyond U+10FFFF

  static bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
  // A sequence waits for continuation bytes. Any other byte breaks it off unreported
  // (Feed starts afresh with that byte): a caller that counts broken sequences asks first.
  bool Pending() const { return need_ != 0; }
  void Reset() { need_ = 0; }
  // The code point that `b` completes (an ASCII byte is one by itself), kMore or kInvalid.
  int32_t Feed(uint8_t b);

 private:
  char32_t code_ = 0;
  char32_t min_ = 0;  // below this the sequence was overlong
  int need_ = 0;      // continuation bytes still due
};

}  // namespace host
