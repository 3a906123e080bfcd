// The local keyboard with the sysop's hot keys, and the drop to DOS.
#pragma once

#include <cstdint>

namespace door {

uint8_t ReadLocalKey();
// The hot keys whose action stays on the local screen (F6, F7, F9, HOME): acts on
// one and returns true; false for any other scan code, which is left undone.
bool ActOnLocalHotKey(uint8_t scan);
void DosShell();
void RepaintCallerScreen(const uint8_t* snapshot);

}  // namespace door
