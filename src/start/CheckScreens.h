// kovari --check-screens on a folder the host has found: the same step on every host.
#pragma once

#include <cstdio>
#include <string>

#include "pc/Machine.h"

namespace start {

// The screen files of the folder `cfg.dos.host_cwd` (the host's full path), read and
// drawn by the door's own code on a PC of their own: `cfg` gives its clock and DOS, and
// nothing else is wired to it. The report goes to `out`. 0 when nothing is wrong, 1 when
// a file is missing or breaks a rule.
int CheckScreensOn(pc::MachineConfig cfg, std::FILE* out);

}  // namespace start
