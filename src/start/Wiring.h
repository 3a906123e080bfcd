// What the environment says about the call's wiring, checked before any line is
// opened: the variables the door knows, the screens folder.
#pragma once

#include <string>
#include <vector>

#include "pc/Dos.h"

namespace start {

// One warning for each KOVARI_ variable the door does not know (KOVARI_COM5, a name
// misspelt); `env` as the program got it.
std::vector<std::string> UnknownVariableWarnings(char** env);

// The host's current directory ("/" when it cannot be read).
std::string WorkingFolder();

// The folder the door starts in: KOVARI_SCREENS (`setting`, relative to `cwd`) or,
// when it is empty, `cwd`. False, with *problem set to one line, when it is no folder.
bool ScreensFolder(const std::string& setting, const std::string& cwd, std::string* folder,
                   std::string* problem);

// DOS as the door finds it: the environment (with COMSPEC), the program's own path,
// the current directory `folder`.
pc::Dos::Config DosSetup(char** env, const std::string& folder, const char* argv0);

}  // namespace start
