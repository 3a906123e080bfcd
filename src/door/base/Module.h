// Each module keeps its state in one place and registers how to put it back to
// program start, so one process (the test harness) can run the door many times.
#pragma once

#include <cstring>
#include <type_traits>

namespace door {

struct ModuleReset {
  explicit ModuleReset(void (*reset)());
};

// Every registered module back to its initial state.
void ResetAllModules();

// Puts `state` back as it starts unless it already is: the reset at the program's
// start then writes nothing, and state that a door never uses stays in pages it never
// writes.
template <class T>
void ResetUnlessFresh(T& state) {
  static_assert(std::is_trivially_copyable_v<T>);
  static const T fresh{};
  // Padding that differs only costs one needless write.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
  if (std::memcmp(&state, &fresh, sizeof(T)) != 0) state = fresh;
}

}  // namespace door
