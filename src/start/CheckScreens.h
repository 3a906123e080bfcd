// kovari --check-screens on a folder the host has found: the same step on every host.
#pragma once

#include <cstdio>
#include <string>

#include "pc/HostInterfaces.h"

namespace start {

// The screen files of `folder` (the host's full path), read and drawn by the door's own
// code on a PC of their own with nothing wired to it; the report goes to `out`. 0 when
// nothing is wrong, 1 when a file is missing or breaks a rule.
int CheckScreensOn(pc::Clock& clock, const std::string& folder, std::FILE* out);

}  // namespace start
