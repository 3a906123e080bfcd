// The program's end: the chain of termination handlers, Halt, run-time errors
// with their error address, and the end by Ctrl-Break.
#pragma once

#include <cstdint>
#include <string>

#include "pc/Cpu.h"

namespace pc {

// Thrown to unwind the door once the termination handlers have run.
struct ProgramExit {
  int code;
};

class Runtime {
 public:
  using ExitProc = void (*)();

  explicit Runtime(Cpu& cpu);

  // The head of the handler chain. Installing one keeps the previous: the new
  // handler remembers what it replaced and puts it back when it runs.
  ExitProc exit_proc = nullptr;
  int exit_code = 0;
  FarPtr error_addr{};  // null unless a run-time error ends the program

  [[noreturn]] void Halt(int code);
  [[noreturn]] void RunError(int code, FarPtr addr);
  // The error address is derived from the failing call site, stable for a build.
  // (The builtins rather than std::source_location, which clang 14 lacks.)
  [[noreturn]] void RunError(int code, const char* file = __builtin_FILE(),
                             unsigned line = __builtin_LINE());
  static FarPtr AddressOf(const char* file, unsigned line);

  bool ending() const { return ending_; }
  // The run-time's own message when the error address is still set at the very end.
  std::string final_message;

  // The nineteen vectors the run-time takes over at start, and the exchange
  // that hands the originals to a child program and back.
  static constexpr uint8_t kSavedVectors[19] = {0x00, 0x02, 0x1B, 0x21, 0x23, 0x24, 0x34,
                                                0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B,
                                                0x3C, 0x3D, 0x3E, 0x3F, 0x75};
  void SwapVectors();
  int swap_count = 0;

 private:
  Cpu& cpu_;
  bool ending_ = false;
  FarPtr saved_[19];
};

}  // namespace pc
