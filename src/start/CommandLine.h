// The forms of kovari's command line, told apart before anything else runs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace start {

enum class Mode { kDoor, kHelp, kVersion, kCheck, kCheckScreens, kAttach, kNodes, kWrong };

struct Command {
  Mode mode = Mode::kDoor;
  // The door's words (kDoor, kCheck), or the one path the option takes.
  std::vector<std::string> words;
  std::string problem;  // kWrong: what is wrong, one line
};

Command ParseCommandLine(const std::vector<std::string>& args);

// --help's text.
void PrintHelp(std::FILE* f);
// The one line that follows a mistake on the command line (exit code 2).
void PrintUsageLine(std::FILE* f);

}  // namespace start
