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

}  // namespace host
