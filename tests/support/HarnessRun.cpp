// Kept apart so that tests which never run the whole program link without it.
#include "door/app/Program.h"
#include "support/Harness.h"

namespace testsupport {

int TestPc::Run(const std::vector<std::string>& args) {
  return door::RunProgram(args);
}

}  // namespace testsupport
