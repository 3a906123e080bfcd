// Screen files as the door reads them: a line ends at CR (an LF right after it
// belongs to the line end; an LF alone is an ordinary character), Ctrl-Z ends the
// data, and a line comes in pieces of at most 255 characters, so that a line of
// art of any length is shown whole.
#pragma once

#include <string>

#include "door/base/CallerRecord.h"
#include "door/base/TextFile.h"

namespace door {

class ScreenReader {
 public:
  // Opens through DOS; IsOpen() tells whether that worked.
  explicit ScreenReader(const std::string& name) { reader_.Open(name); }

  bool IsOpen() const { return reader_.IsOpen(); }
  // Ctrl-Z ends the data as the physical end does; so does a read error: the display
  // just stops.
  bool AtEnd() { return reader_.AtEnd(); }
  // The next piece of the current line, at most 255 characters. True when the piece
  // ends its line (its line end consumed, or the data ended).
  bool ReadPiece(std::string& piece) {
    piece.clear();
    return reader_.ReadLine(&piece, kMaxText);
  }

 private:
  DosTextReader reader_{16 * 1024, false};
};

// NAME.ASC for NAME.ANS (the extension in any case): the screen's plain twin, shown
// to a caller without ANSI where it exists. Empty for any other name.
std::string PlainTwinName(const std::string& name);

// The more-prompt's text, written without a line end and rubbed out character by
// character.
const std::string& MorePromptText();

}  // namespace door
