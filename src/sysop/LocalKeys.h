// The local keyboard with the sysop's hot keys, and the drop to DOS.
#pragma once

#include <cstdint>

namespace door {

extern uint8_t ShellSnapshot[4000];

uint8_t ReadLocalKey();
void DosShell();
void RepaintCallerScreen(const uint8_t* snapshot);

void ResetLocalKeysState();

}  // namespace door
