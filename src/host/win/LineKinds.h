// Which KOVARI_COMn kinds a Windows door takes. No I/O.
#pragma once

#include <string>

#include "host/line/LineParse.h"

namespace host::win {

// Why a line of `kind` cannot be had on Windows, one line saying what to use instead;
// empty for listen:, connect: and tty:COMn. stdio and fd:/rawfd: name POSIX descriptors:
// a Windows board hands its socket over in DOOR32.SYS instead.
std::string WindowsLineProblem(LineKind kind);

}  // namespace host::win
