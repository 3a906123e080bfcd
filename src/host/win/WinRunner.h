// The DOS shell's program on Windows: started on the door's own console, in a job
// object, so that ending the call ends everything it started.
#pragma once

#include <string>
#include <vector>

#include "pc/HostInterfaces.h"

namespace host::win {

class WinRunner : public pc::ProgramRunner {
 public:
  explicit WinRunner(pc::Display* display) : display_(display) {}
  ~WinRunner() override;

  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd) override;
  bool Finished() override;
  int PollFd() const override { return wait_; }
  // Every process of the job ends; the console comes back.
  void Stop() override;

  // How the last program ended: its exit code, -1 unknown.
  int ExitCode() const { return exit_code_; }

 private:
  void Ended();

  pc::Display* display_;
  void* process_ = nullptr;
  void* job_ = nullptr;
  int wait_ = -1;
  int exit_code_ = -1;
  bool in_job_ = false;
  bool suspended_ = false;
};

// One argument as CommandLineToArgvW and the C run-time read it back.
std::wstring QuoteArgument(const std::wstring& arg);

// A system error code as one line of English text, for a message.
std::string ErrorText(unsigned long code);

// UTF-8 to UTF-16 and back, for the program's names and paths.
std::wstring Widen(const std::string& s);
std::string Narrow(const std::wstring& s);

}  // namespace host::win
