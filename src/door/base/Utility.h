// The utility library: screen set-up at start, UTILITY.GO, and the framed
// report for abnormal ends.
#pragma once

#include <cstdint>
#include <string>

namespace door {

extern uint8_t& StartAttr;
extern bool& DisplayIsColour;
extern uint16_t& ScreenSegment;
extern bool& EgaPresent;
extern std::string& HandoverText;

void UtilityStartup();
void ExitReport();
void SetCursorShape(int kind);
bool DetectDisplay();
void SetBlink(bool on);
void WriteAt(int column, int row, uint8_t attribute, const std::string& text);
std::string HexWord(uint16_t value);

void ResetUtilityState();

}  // namespace door
