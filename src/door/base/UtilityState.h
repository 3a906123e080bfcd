// What the library's start-up hands to its exit report.
#pragma once

#include "pc/Runtime.h"

namespace door {

// The termination handler that ExitReport replaced and puts back.
extern pc::Runtime::ExitProc& PreviousExitProc;

}  // namespace door
