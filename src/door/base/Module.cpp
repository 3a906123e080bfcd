/*
 * Collects reset functions as ModuleReset objects are constructed, and runs them in that order.
 */
#include "door/base/Module.h"

#include <vector>

namespace door {

namespace {
// A static inside the function exists by the first registration, whichever file's globals are
// constructed first.
std::vector<void (*)()>& Registry() {
  static std::vector<void (*)()> r;
  return r;
}
}  // namespace

ModuleReset::ModuleReset(void (*reset)()) {
  Registry().push_back(reset);
}

void ResetAllModules() {
  for (auto* f : Registry()) f();
}

}  // namespace door
