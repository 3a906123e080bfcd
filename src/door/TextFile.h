// Text files as the door reads them: lines end at CR, at CR LF and, as files
// written on Unix-like systems end them, at an LF alone; Ctrl-Z ends the data,
// texts keep 255 characters, numbers follow the DOS reader's rules, and once a
// read has failed every later read gives an empty text or 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace door {

class TextFile {
 public:
  // What a number field may look like besides an integer.
  enum class NumberForm {
    kInteger,
    // A decimal integer may carry a "." and decimal digits; the fraction is dropped.
    kIntegerPart,
  };

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() { Close(); }

  // Opens for reading as text (through DOS). False when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ >= 0; }

  std::string ReadText();  // one line, at most 255 characters; the rest is dropped
  void SkipLine();         // consumed unread
  void SkipLines(int n);
  // The number rule; a failure sets Failed().
  int32_t ReadNumber(NumberForm form = NumberForm::kInteger);
  // A 16-bit field keeps the low 16 bits, with no range test.
  int16_t ReadNumber16(NumberForm form = NumberForm::kInteger) {
    return static_cast<int16_t>(static_cast<uint32_t>(ReadNumber(form)));
  }
  bool AtEnd();  // Ctrl-Z or the physical end reached
  bool Failed() const { return failed_; }
  // Lines read so far that ended in an LF alone.
  int LfLineEnds() const { return lf_line_ends_; }

 private:
  int Peek();  // next byte, or -1 at the end of the data
  int Get();
  bool Fill();
  // Consumes up to and including the line end; keeps at most `keep` characters.
  void TakeLine(std::string* out, size_t keep);

  int handle_ = -1;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  int lf_line_ends_ = 0;
};

// One word of a number field: optional sign, then decimal digits or "$" and hex
// digits, fitting a signed 32-bit number.
bool ParseNumberWord(const std::string& word, TextFile::NumberForm form, int32_t* value);
// Whole-text integer: optional sign, decimal digits or "$" and hex digits, after
// leading blanks; anything else (a trailing blank too) is not an integer.
bool ParseInteger(const std::string& s, int32_t* value);
// "/L" gives 0; a text that is no valid integer gives 0.
int32_t TextToInteger(const std::string& s);

std::string UpperCase(const std::string& s);
bool FileExists(const std::string& path);
void TrimBlanks(std::string& s);

}  // namespace door
