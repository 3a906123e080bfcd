// The seven text drop-file readers (first byte picks the kind) on any file. No
// descriptor can be handed over here: a DOOR32.SYS naming one ends the start-up.
#include <iterator>

#include "StartupRun.h"

namespace {

struct Kind {
  const char* keyword;
  const char* file;
};

// Names as a BBS would write them; DOS matching ignores case.
constexpr Kind kKinds[] = {
    {"GAP", "DOOR.SYS"},      {"RBBS", "DORINFO1.DEF"}, {"WWIV", "CHAIN.TXT"},
    {"TRIBBS", "TRIBBS.SYS"}, {"WC", "CALLINFO.BBS"},   {"SF", "SFDOORS.DAT"},
    {"DOOR32", "door32.sys"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Kind& k = kKinds[data[0] % std::size(kKinds)];
  auto pc = fuzzsupport::FreshPc(true);
  pc->WriteFile(k.file, fuzzsupport::Bytes(data + 1, size - 1));
  fuzzsupport::RunStartup(*pc, k.keyword);
  std::remove((pc->cwd + "/" + k.file).c_str());
  return 0;
}
