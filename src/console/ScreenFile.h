// Screen files as the door reads them: a line ends at CR (an LF right after it
// belongs to the line end; an LF alone is an ordinary character), Ctrl-Z ends the
// data, and a line comes in pieces of at most 255 characters, so that a line of
// art of any length is shown whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace door {

class ScreenReader {
 public:
  // Opens through DOS; IsOpen() tells whether that worked.
  explicit ScreenReader(const std::string& name);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool IsOpen() const { return handle_ >= 0; }
  // Ctrl-Z ends the data as the physical end does.
  bool AtEnd();
  // The next piece of the current line, at most 255 characters. True when the piece
  // ends its line (its line end consumed, or the data ended).
  bool ReadPiece(std::string& piece);

 private:
  int Peek();

  int handle_ = -1;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
};

// The more-prompt's text, written without a line end and rubbed out character by
// character.
const std::string& MorePromptText();

}  // namespace door
