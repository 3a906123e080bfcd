// Where the door waits for the caller, and enforces the limits of the call.
#pragma once

#include <cstdint>

namespace door {

// The present wait: its inactivity period counts from InactivityMark (seconds
// since midnight); IdlePeriods of them have passed.
extern int32_t& InactivityMark;
extern uint8_t& IdlePeriods;

uint8_t DoorReadKey();
// The serial driver's hold hook: while the line holds the door's output, the sysop's
// keys that stay local act at once (the others wait their turn), and the time limit
// and the inactivity limit, counted from the start of the hold, end the call.
void ServeWhileHeld(bool new_hold);
void ResetKeyInputState();

}  // namespace door
