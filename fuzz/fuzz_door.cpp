// The whole door through the in-process harness: a remote caller on COM1 sends any
// bytes at any times (XOFF and XON among them) and may hang up, the sysop presses any
// keys, the shell runs a program that ends by itself. Every run ends with the door's
// own exit code.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>

#include "FuzzSupport.h"
#include "pc/Machine.h"

namespace {

namespace fs = std::filesystem;

// The shell's program: ends after a few polls.
class QuickRunner : public pc::ProgramRunner {
 public:
  bool Start(const std::string&, const std::vector<std::string>&, const std::string&) override {
    polls_ = 0;
    return true;
  }
  bool Finished() override { return ++polls_ > 3; }

 private:
  int polls_ = 0;
};

// The board's screens and a caller with five minutes, so that every run ends.
void MakeBoard(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(KOVARI_SOURCE_DIR) / "screens", ec))
    fs::copy_file(e.path(), fs::path(dir) / e.path().filename(),
                  fs::copy_options::overwrite_existing, ec);
  std::string d = "COM1:\r\n38400\r\n8\r\n1\r\n";
  for (int i = 5; i <= 9; ++i) d += "x\r\n";
  d += "Grace Hopper\r\nArlington\r\n555-0100\r\nx\r\nx\r\n100\r\nx\r\nx\r\nx\r\n5\r\nGR\r\n";
  testsupport::PcOptions o;
  o.cwd = dir;
  testsupport::TestPc pc(o);
  pc.WriteFile("door.sys", d);
  pc.WriteFile("fuzz.cfg", "GAP\r\n.\r\nBoard\r\nSysop\r\n0\r\n");
}

constexpr uint8_t kHotScans[] = {0x20, 0x2E, 0x3B, 0x40, 0x41, 0x43, 0x44, 0x47, 0x48, 0x50};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = (MakeBoard(fuzzsupport::WorkDir()), true);
  (void)made;
  FuzzedDataProvider in(data, size);
  auto pc = fuzzsupport::FreshPc(true);
  QuickRunner runner;
  pc->m().dos.SetRunner(&runner);

  int64_t at = pc->clock.NowUs();
  bool breaks = false;
  while (in.remaining_bytes() > 0) {
    at += in.ConsumeIntegralInRange<int64_t>(0, 2'000) * 1000;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
      case 1:
      case 2:
      case 6:
        pc->line.Send(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 64)), at);
        break;
      case 3:
        pc->keys.Type(in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 8)), at);
        break;
      case 4:
        pc->keys.Extended(kHotScans[in.ConsumeIntegralInRange<size_t>(0, sizeof kHotScans - 1)],
                          at);
        break;
      case 5:
        pc->keys.Extended(in.ConsumeIntegral<uint8_t>(), at);
        break;
      case 7:
        if (in.ConsumeBool()) {
          pc->line.HangUp(at);
        } else {
          pc->keys.Break(at);
          breaks = true;
        }
        break;
    }
  }
  // Whatever still waits for the sysop (a report box, chat) gets keys after the
  // caller's time is up, and a caller who sent XOFF last hangs up at the end: the
  // door waits out an XOFF for as long as the carrier stays.
  for (int i = 1; i <= 10; ++i) pc->keys.Type("\x1b\r", at + i * 5'000'000LL);
  pc->line.HangUp(at + 120'000'000LL);

  int code = pc->Run({"fuzz.cfg"});
  FUZZ_CHECK(code == 0 || (breaks && code == 255));
  return 0;
}
