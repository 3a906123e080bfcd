// Where the door waits for the caller, and enforces the limits of the call.
#pragma once

#include <cstdint>

namespace door {

uint8_t DoorReadKey();

}  // namespace door
