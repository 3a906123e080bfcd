// Text files as the door reads them: lines end at CR (an LF right after it
// belongs to the line end; an LF alone is an ordinary character), Ctrl-Z ends the
// data, texts keep 255 characters, numbers follow the DOS reader's rules, and once
// a read has failed every later read gives an empty text or 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace door {

class TextFile {
 public:
  // Opens for reading as text (through DOS). False when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ >= 0; }

  std::string ReadText();  // one line, at most 255 characters; the rest is dropped
  void SkipLine();         // consumed unread
  int32_t ReadNumber();    // the number rule; a failure sets Failed()
  int16_t ReadNumber16() { return static_cast<int16_t>(ReadNumber()); }
  bool AtEnd();  // Ctrl-Z or the physical end reached
  bool Failed() const { return failed_; }

 private:
  int Peek();  // next byte, or -1 at the end of the data
  int Get();
  bool Fill();

  int handle_ = -1;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

// Whole-text integer: optional sign, decimal digits or "$" and hex digits, after
// leading blanks; anything else (a trailing blank too) is not an integer.
bool ParseInteger(const std::string& s, int32_t* value);
// "/L" gives 0; a text that is no valid integer gives 0.
int32_t TextToInteger(const std::string& s);

std::string UpperCase(const std::string& s);
bool FileExists(const std::string& path);
void TrimBlanks(std::string& s);

}  // namespace door
