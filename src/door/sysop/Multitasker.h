// Finding the multitasker the door runs under, and giving it time back.
#pragma once

#include <cstdint>

namespace door {

// 0 none, 1 DESQview, 2 Windows enhanced mode, 3 OS/2 2.0, 4 OS/2 2.1 or later.
extern uint16_t& MultitaskerKind;

uint16_t DetectMultitasker();
void ReleaseTimeSlice();

void ResetMultitaskerState();

}  // namespace door
