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

// Why descriptor `handle` cannot be the caller's line of `kind`, as the words after
// "handle N" ("is not an open descriptor"); empty when it can. `inherited`: the
// descriptors open at the start; `console_fd`: the sysop's terminal, -1 for none.
std::string HandedLineProblem(pc::HandedLines::Kind kind, int32_t handle,
                              const std::vector<int>& inherited, int console_fd);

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
