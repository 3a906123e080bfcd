// The local ANSI interpreter: everything bound for the local screen passes
// here one character at a time; a sequence may be split across writes.
#pragma once

#include <cstdint>
#include <string>

namespace door {

void AnsiPutChar(uint8_t c);
// Inside an escape sequence: the next character belongs to it, whatever it is.
bool AnsiSequenceOpen();
// The same as AnsiPutChar for each character in order, faster on plain text.
void AnsiPutString(const std::string& text);
void ResetAnsiState();

}  // namespace door
