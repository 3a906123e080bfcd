// PCBOARD.SYS (the first 128 bytes, short files included) and USERS (the rest,
// whose record the first file names) on any bytes.
#include <cstdio>

#include "StartupRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t split = size < 128 ? size : 128;
  auto pc = fuzzsupport::FreshPc(true);
  pc->WriteFile("PCBOARD.SYS", fuzzsupport::Bytes(data, split));
  pc->WriteFile("USERS", fuzzsupport::Bytes(data + split, size - split));
  fuzzsupport::RunStartup(*pc, "PCB");
  return 0;
}
