// Where the door waits for the caller, and enforces the limits of the call.
#pragma once

#include <cstdint>

namespace door {

// The present wait: its inactivity period counts from InactivityMark (seconds
// since midnight); IdlePeriods of them have passed.
extern int32_t InactivityMark;
extern uint8_t IdlePeriods;

uint8_t DoorReadKey();
void ResetKeyInputState();

}  // namespace door
