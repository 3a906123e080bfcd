/*
 * Reads DOS text files in blocks and turns their lines into texts and numbers. DosTextReader
 * supplies bytes through Peek, which refills the buffer when it runs out and stops at Ctrl-Z, and
 * ReadLine builds on it to copy or skip a line. TextFile adds the 255-character limit, the number
 * fields and a failure that lasts until the next Open. The remaining functions parse numbers and
 * handle strings and file names.
 */
#include "door/base/TextFile.h"

#include <algorithm>
#include <cstring>

#include "door/base/CallerRecord.h"
#include "pc/Machine.h"

namespace door {

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr size_t kMaxNumberWord = 32;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first `c` in [from, to), or `to`.
const uint8_t* FindByte(const uint8_t* from, const uint8_t* to, uint8_t c) {
  const void* at = std::memchr(from, c, static_cast<size_t>(to - from));
  return at ? static_cast<const uint8_t*>(at) : to;
}

}  // namespace

bool DosTextReader::Open(const std::string& path) {
  Close();
  buf_.clear();
  pos_ = 0;
  ended_ = false;
  last_block_ = false;
  read_failed_ = false;
  lf_line_ends_ = 0;
  if (path.empty()) return false;
  int err = 0;
  handle_ = pc::M().dos.Open(path, pc::dos::kRead, &err);
  return handle_ >= 0;
}

void DosTextReader::Close() {
  if (handle_ < 0) return;
  pc::M().dos.Close(handle_);
  handle_ = -1;
}

bool DosTextReader::Fill() {
  if (ended_ || handle_ < 0) return false;
  long n = 0;
  // DOS gives fewer bytes than asked for only at the end of the file: the block after
  // a short one would be empty.
  if (!last_block_) {
    buf_.resize(block_size_);
    int err = 0;
    n = pc::M().dos.Read(handle_, buf_.data(), buf_.size(), &err);
    // A short read marks the file as finished, which saves the next call a read that would bring
    // nothing.
    last_block_ = n < static_cast<long>(block_size_);
  }
  if (n <= 0) {
    // A read error ends the data just as the end of the file does; read_failed_ is what tells them
    // apart.
    if (n < 0) read_failed_ = true;
    buf_.clear();
    pos_ = 0;
    ended_ = true;
    return false;
  }
  buf_.resize(static_cast<size_t>(n));
  pos_ = 0;
  return true;
}

int DosTextReader::Peek() {
  if (pos_ >= buf_.size() && !Fill()) return -1;
  int c = buf_[pos_];
  if (c == kCtrlZ) {
    // Whatever follows Ctrl-Z is no longer data.
    ended_ = true;
    // With the buffer empty and ended_ set, Fill refuses, so later calls keep giving -1.
    buf_.clear();
    pos_ = 0;
    return -1;
  }
  return c;
}

int DosTextReader::Get() {
  int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

bool DosTextReader::ReadLine(std::string* out, size_t limit) {
  for (;;) {
    int c = Peek();
    if (c < 0) return true;
    if (c == '\r') {
      ++pos_;
      // Peek may fetch the next block here, so a CR LF pair split between two blocks still counts
      // as one line end.
      if (Peek() == '\n') ++pos_;
      return true;
    }
    if (c == '\n' && lf_ends_line_) {
      ++pos_;
      ++lf_line_ends_;
      return true;
    }
    // Tested after the line ends, so a text of exactly `limit` characters followed by its line end
    // is complete and not cut.
    if (out && out->size() >= limit) return false;
    // The run of text up to the next line end or Ctrl-Z in the block, in one go.
    const uint8_t* from = buf_.data() + pos_ + 1;
    // The search starts one past pos_, because Peek has already shown that byte to be text. So at
    // least one byte is taken and the loop moves on. Each search is bounded by the last find,
    // which leaves the nearest stop.
    const uint8_t* end = FindByte(from, buf_.data() + buf_.size(), '\r');
    end = FindByte(from, end, kCtrlZ);
    if (lf_ends_line_) end = FindByte(from, end, '\n');
    size_t take = static_cast<size_t>(end - (buf_.data() + pos_));
    if (out) {
      take = std::min(take, limit - out->size());
      out->append(reinterpret_cast<const char*>(buf_.data() + pos_), take);
    }
    pos_ += take;
  }
}

std::string TextFile::ReadText() {
  std::string s;
  if (Failed()) return s;
  TakeLine(&s, kMaxText);
  return s;
}

void TextFile::SkipLine() {
  if (!Failed()) TakeLine(nullptr, 0);
}

void TextFile::SkipLines(int n) {
  for (int i = 0; i < n; ++i) SkipLine();
}

int32_t TextFile::ReadNumber(NumberForm form) {
  if (Failed()) return 0;
  int c;
  while ((c = reader_.Peek()) >= 0 && c <= 0x20) reader_.Get();
  // The loop above skips line ends along with blanks, so an empty line is passed over and the
  // number comes from a later one.
  if (c < 0) return 0;  // past the end: a number reads as 0
  std::string word;
  while (word.size() < kMaxNumberWord && (c = reader_.Peek()) > 0x20) {
    word.push_back(static_cast<char>(c));
    reader_.Get();
  }
  // Drops the rest of the line with its end: "12 abc" reads as 12, and the next read starts on the
  // following line.
  TakeLine(nullptr, 0);
  int32_t value = 0;
  if (!ParseNumberWord(word, form, &value)) {
    // From here on reads give 0 or an empty text until the file is opened again.
    failed_ = true;
    return 0;
  }
  return value;
}

bool ParseNumberWord(const std::string& word, TextFile::NumberForm form, int32_t* value) {
  if (form == TextFile::NumberForm::kOrKeyboard && word == "KB") {
    *value = 0;
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  int base = 10;
  if (i < word.size() && word[i] == '$') {
    base = 16;
    ++i;
  }
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
  const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
  int64_t magnitude = 0;
  size_t digits = 0;
  for (; i < word.size(); ++i, ++digits) {
    int d = HexValue(word[i]);
    // HexValue knows the letters too, so in a decimal number "A" gives 10 and stops the loop here.
    if (d < 0 || d >= base) break;
    magnitude = magnitude * base + d;
    // Tested after each digit, so the 64-bit magnitude never comes near overflowing.
    if (magnitude > limit) return false;
  }
  // A sign or "$" alone, or an empty word, is no number.
  if (digits == 0) return false;
  if (i < word.size()) {
    // A seconds count written as a fraction ("2259.58"): the fraction is dropped.
    if (form != TextFile::NumberForm::kIntegerPart || base != 10 || word[i] != '.') return false;
    // "2259.58" gives 2259. "2259." fails for want of a digit after the point, and "2259.5x" for
    // what follows the digits.
    size_t fraction = 0;
    for (++i; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) ++fraction;
    if (fraction == 0 || i < word.size()) return false;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool ParseInteger(const std::string& s, int32_t* value) {
  size_t start = s.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  // Only leading blanks are cut off; a trailing one stays in the word and makes the parse fail.
  return ParseNumberWord(s.substr(start), TextFile::NumberForm::kInteger, value);
}

int32_t TextToInteger(const std::string& s) {
  int32_t v = 0;
  return ParseInteger(s, &v) ? v : 0;
}

std::string UpperCase(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  pc::Dos& dos = pc::M().dos;
  int err = 0;
  // Opened for reading and writing, so a file that DOS will not open for writing gives false as
  // well.
  int h = dos.Open(path, pc::dos::kReadWrite, &err);
  if (h < 0) return false;
  dos.Close(h);
  return true;
}

void TrimBlanks(std::string& s) {
  size_t start = s.find_first_not_of(' ');
  // An empty text or one of blanks alone ends here, so the last search below always finds a
  // character.
  if (start == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(0, start);
  s.erase(s.find_last_not_of(' ') + 1);
}

}  // namespace door
