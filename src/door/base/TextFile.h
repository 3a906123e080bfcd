// Text files as the door reads them: lines end at CR, at CR LF and, as files
// written on Unix-like systems end them, at an LF alone; Ctrl-Z ends the data,
// texts keep 255 characters, numbers follow the DOS reader's rules, and once a
// read has failed every later read gives an empty text or 0.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace door {

// A DOS text file read through DOS a block at a time: Ctrl-Z or the physical end ends
// the data, a line ends at CR (an LF right after it belongs to the line end) and, for
// readers told so, at an LF alone. A read error ends the data and is remembered.
class DosTextReader {
 public:
  DosTextReader(size_t block_size, bool lf_ends_line)
      : block_size_(block_size), lf_ends_line_(lf_ends_line) {}
  DosTextReader(const DosTextReader&) = delete;
  DosTextReader& operator=(const DosTextReader&) = delete;
  ~DosTextReader() { Close(); }

  // Opens for reading. False when it cannot be opened.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ >= 0; }

  int Peek();  // next byte of data, or -1 at its end
  int Get();
  bool AtEnd() { return Peek() < 0; }
  bool ReadFailed() const { return read_failed_; }
  // Lines read so far that ended in an LF alone.
  int LfLineEnds() const { return lf_line_ends_; }

  // Appends the current line's text to `out` (null: skips it) until the line ends
  // (its end consumed, or the data ended: true) or `out` holds `limit` characters
  // with more of the line to come (false).
  bool ReadLine(std::string* out, size_t limit);

 private:
  bool Fill();

  // A block is read over at once: zeroing 16 KB first would only delay a screen's
  // first line.
  template <class T>
  struct Uninitialised : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = Uninitialised<U>;
    };
    template <class U, class... A>
    void construct(U* p, A&&... a) {
      if constexpr (sizeof...(A) == 0)
        ::new (static_cast<void*>(p)) U;
      else
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  };

  size_t block_size_;
  bool lf_ends_line_;
  int handle_ = -1;
  std::vector<uint8_t, Uninitialised<uint8_t>> buf_;
  size_t pos_ = 0;
  bool ended_ = false;
  bool last_block_ = false;  // the last read came short: the file has no more
  bool read_failed_ = false;
  int lf_line_ends_ = 0;
};

class TextFile {
 public:
  // What a number field may look like besides an integer.
  enum class NumberForm {
    kInteger,
    // A decimal integer may carry a "." and decimal digits; the fraction is dropped.
    kIntegerPart,
    // The word "KB" reads as 0: WWIV writes it for a logon at its own console.
    kOrKeyboard,
  };

  TextFile() = default;

  // Opens for reading as text (through DOS). False when it cannot be opened.
  bool Open(const std::string& path) {
    failed_ = false;
    return reader_.Open(path);
  }
  void Close() { reader_.Close(); }
  bool IsOpen() const { return reader_.IsOpen(); }

  std::string ReadText();  // one line, at most 255 characters; the rest is dropped
  void SkipLine();         // consumed unread
  void SkipLines(int n);
  // The number rule; a failure sets Failed().
  int32_t ReadNumber(NumberForm form = NumberForm::kInteger);
  // A 16-bit field keeps the low 16 bits, with no range test.
  int16_t ReadNumber16(NumberForm form = NumberForm::kInteger) {
    return static_cast<int16_t>(static_cast<uint32_t>(ReadNumber(form)));
  }
  bool AtEnd() { return reader_.AtEnd(); }  // Ctrl-Z or the physical end reached
  bool Failed() const { return failed_ || reader_.ReadFailed(); }
  // Lines read so far that ended in an LF alone.
  int LfLineEnds() const { return reader_.LfLineEnds(); }

 private:
  // Consumes up to and including the line end; keeps at most `keep` characters.
  void TakeLine(std::string* out, size_t keep) {
    if (!reader_.ReadLine(out, keep)) reader_.ReadLine(nullptr, 0);
  }

  DosTextReader reader_{4096, true};
  bool failed_ = false;  // a number that was none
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
