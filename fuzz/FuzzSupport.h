// Shared by the fuzz targets: a fresh emulated PC per input, in one folder made
// once per process, and the door's screen layout.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/Harness.h"

namespace fuzzsupport {

inline const std::string& WorkDir() {
  static const std::string dir = testsupport::MakeTempDir();
  return dir;
}

inline std::unique_ptr<testsupport::TestPc> FreshPc(bool com1 = false) {
  testsupport::PcOptions o;
  o.com1 = com1;
  o.cwd = WorkDir();
  return std::make_unique<testsupport::TestPc>(o);
}

inline std::string Bytes(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A broken invariant: stop as a crash so that libFuzzer keeps the input.
[[noreturn]] inline void Broken(const char* what) {
  __builtin_printf("invariant broken: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(cond)                       \
  do {                                         \
    if (!(cond)) ::fuzzsupport::Broken(#cond); \
  } while (0)

}  // namespace fuzzsupport
