// The sysop's two status rows at the bottom of the local screen.
#pragma once

#include <cstdint>

namespace door {

extern bool& StatusHelp;
extern uint16_t& SavedCursorShape;

void DrawStatusLine(bool clear);
// The application's entry: a full redraw.
void HideCursor();
void ShowCursor();

void ResetStatusState();

}  // namespace door
