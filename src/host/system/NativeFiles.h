// The host files of the system this program is built for: PosixFiles, or on Windows
// host/win's WinFiles. One for the whole run.
#pragma once

#include "pc/HostFiles.h"

namespace host {

pc::HostFiles& NativeFiles();

}  // namespace host
