// Running a program on the sysop's terminal (the DOS shell) while the door goes on.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "host/terminal/Console.h"
#include "pc/HostInterfaces.h"

namespace host {

// A program's process group and every process that still descends from it, taken
// at one moment: what ending the program ends too. Held by pidfd, so that a pid
// reused meanwhile is never signalled.
class ProgramProcesses {
 public:
  explicit ProgramProcesses(pid_t leader);
  ~ProgramProcesses();
  ProgramProcesses(const ProgramProcesses&) = delete;
  ProgramProcesses& operator=(const ProgramProcesses&) = delete;

  void Signal(int sig) const;
  // SIGHUP (and SIGCONT, for a stopped one) to all of them.
  void HangUp() const;
  // True once every one of them has ended (never when none could be held).
  bool Ended() const;

 private:
  pid_t group_;
  std::vector<int> pidfds_;
};

class ChildRunner : public pc::ProgramRunner {
 public:
  explicit ChildRunner(SysopConsole& console) : console_(console) {}
  ~ChildRunner() override;

  // Hands the terminal to the program, in a process group of its own; false when it
  // cannot be started (also when `cwd` cannot be entered or one is still running).
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd) override;
  // Never blocks; takes the terminal back once the program has ended.
  bool Finished() override;
  int PollFd() const override { return pidfd_; }
  // SIGHUP to the program and everything it started, and SIGKILL to what is still
  // there half a second later; the terminal comes back.
  void Stop() override;

  // How the last program ended: its exit code, 128 + signal when killed, -1 unknown.
  int ExitCode() const { return exit_code_; }

 private:
  // The display suspended and the terminal's signals the program's, and back.
  void HandOverTerminal();
  void TakeTerminalBack();
  void Ended(int status, bool known);
  void RestoreSignals();

  SysopConsole& console_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int exit_code_ = -1;
  bool suspended_ = false;
  bool signals_saved_ = false;
  struct sigaction old_chld_ {};
};

// True while a program started by a ChildRunner has the terminal: the interrupt and
// quit keys typed there are the program's, not the door's. Async-signal-safe.
bool ChildHasTerminal();

std::unique_ptr<ChildRunner> MakeProgramRunner(SysopConsole& console);

}  // namespace host
