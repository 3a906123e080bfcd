// The caller's line that a BBS hands to the door by descriptor number, as its
// drop file names it: checked against what the BBS really handed over, then
// wired as an fd: or tty: line would be.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/HostInterfaces.h"

namespace host {

// The descriptors open when the program started: the only ones a BBS can have
// handed over. Call it first thing, before the program opens any of its own.
std::vector<int> InheritedDescriptors();

class HandedLineProvider : public pc::HandedLines {
 public:
  HandedLineProvider(pc::Clock& clock, std::vector<int> inherited)
      : clock_(clock), inherited_(std::move(inherited)) {}
  // The sysop's terminal: a handle on it is never the caller's line.
  void SetConsoleTerminal(int fd) { console_fd_ = fd; }
  // Told the descriptor once it is the caller's line.
  std::function<void(int)> on_handed;

  pc::LineBackend* Open(Kind kind, int32_t handle, std::string* why) override;

 private:
  pc::Clock& clock_;
  std::vector<int> inherited_;
  int console_fd_ = -1;
  std::unique_ptr<pc::LineBackend> line_;
};

}  // namespace host
