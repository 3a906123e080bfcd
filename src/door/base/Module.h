// Each module keeps its state in one place and registers how to put it back to
// program start, so one process (the test harness) can run the door many times.
#pragma once

namespace door {

struct ModuleReset {
  explicit ModuleReset(void (*reset)());
};

// Every registered module back to its initial state.
void ResetAllModules();

}  // namespace door
