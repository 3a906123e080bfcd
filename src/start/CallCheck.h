// kovari --check CONFIG-FILE [/L | IRQ]: what a call started so would find, without
// opening its line or starting it.
#pragma once

#include <string>
#include <vector>

namespace start {

// Prints the findings on standard output; 0 when the call would start, 1 when not.
int CheckCall(const std::vector<std::string>& words, const std::vector<int>& inherited, char** env,
              const char* argv0);

}  // namespace start
