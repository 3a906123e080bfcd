/*
 * Ends the program: Halt drains the handler chain, composes any error message and throws
 * ProgramExit; RunError records an address first. The constructor takes over the saved vectors,
 * which SwapVectors exchanges.
 */
#include "pc/Runtime.h"

#include <cstdio>
#include <functional>

namespace pc {

Runtime::Runtime(Cpu& cpu) : cpu_(cpu) {
  for (int i = 0; i < 19; ++i) {
    uint8_t n = kSavedVectors[i];
    saved_[i] = cpu_.GetVector(n);
    char name[32];
    std::snprintf(name, sizeof name, "runtime.int%02X", n);
    cpu_.SetVector(n, cpu_.RegisterHandler(name, [] {}));
  }
}

// An exchange, so a second call undoes the first.
void Runtime::SwapVectors() {
  ++swap_count;
  for (int i = 0; i < 19; ++i) {
    FarPtr cur = cpu_.GetVector(kSavedVectors[i]);
    cpu_.SetVector(kSavedVectors[i], saved_[i]);
    saved_[i] = cur;
  }
}

FarPtr Runtime::AddressOf(const char* file, unsigned line) {
  std::string key = std::string(file) + ":" + std::to_string(line);
  uint32_t h = static_cast<uint32_t>(std::hash<std::string>{}(key));
  // The hash's top 12 bits give segments 1000h to 1FFFh, so the address is never null.
  return FarPtr{static_cast<uint16_t>(0x1000 + (h >> 20)), static_cast<uint16_t>(h)};
}

void Runtime::Halt(int code) {
  exit_code = code;
  if (ending_) throw ProgramExit{code};  // a handler ended: the chain goes on
  ending_ = true;
  while (exit_proc) {
    ExitProc p = exit_proc;
    // Cleared before the call, so the loop ends unless the handler installs another.
    exit_proc = nullptr;
    try {
      p();
    } catch (const ProgramExit&) {
    }
  }
  // Tested after the chain, so a handler that clears error_addr suppresses the message.
  if (!error_addr.IsNull()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Runtime error %d at %04X:%04X.", exit_code, error_addr.seg,
                  error_addr.off);
    final_message = buf;
  }
  throw ProgramExit{exit_code};
}

void Runtime::RunError(int code, FarPtr addr) {
  error_addr = addr;
  Halt(code);
}

void Runtime::RunError(int code, const char* file, unsigned line) {
  RunError(code, AddressOf(file, line));
}

}  // namespace pc
