// Where the door waits for the caller, and enforces the limits of the call.
#pragma once

#include <cstdint>

namespace door {

// Inactivity periods that have passed in the present wait.
extern uint8_t& IdlePeriods;

uint8_t DoorReadKey();
// The serial driver's hold hook: while the line holds the door's output, the sysop's
// keys that stay local act at once (the others wait their turn), and the time limit
// and the inactivity limit, counted from the start of the hold, end the call.
void ServeWhileHeld(bool new_hold);
void ResetKeyInputState();

// The sysop's console is a module above this one: the wait reaches its keys and the
// multitasker through these, installed at start-up. Without them a local key is only a
// key, an extended one nothing.
using LocalKeyProc = uint8_t (*)();              // a key, or 0 for one the sysop's console took
using LocalHotKeyProc = bool (*)(uint8_t scan);  // true: acted on at once
using TimeSliceProc = void (*)();                // gives the rest of the slice away
extern LocalKeyProc LocalKeyHook;
extern LocalHotKeyProc LocalHotKeyHook;
extern TimeSliceProc TimeSliceHook;

}  // namespace door
