// A screen file of any bytes shown page by page to a remote caller who answers every
// more-prompt: lines of any length are shown whole, the door's cursor stays
// inside the caller's window, and every byte sent is one the door chose to send.
#include "FuzzSupport.h"
#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/console/Ansi.h"
#include "door/console/DoorOutput.h"
#include "door/serial/Serial.h"
#include "pc/Machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pc = fuzzsupport::FreshPc(true);
  pc->WriteFile("FUZZ.ANS", fuzzsupport::Bytes(data, size));
  // Enough answers for every page; the first byte picks how the caller answers.
  const char answers[] = {'\r', 'N', 'x', 'S'};
  pc->line.Send(std::string(1024, answers[size > 0 ? data[0] % 4 : 0]), pc->clock.NowUs() + 1000);
  try {
    door::ConsoleInit();
    door::Caller.BaudRate = 38400;
    door::Caller.ComPort = 1;
    door::SerialOpen(1);
    door::SerialSetLine(38400, 8, 0, 1);
    door::StartOnlineClock();
    door::Window(1, 1, 80, 23);
    door::ClrScr();
    door::ShowScreenFile("fuzz.ans", true);
    FUZZ_CHECK(door::WindowBottom() == 23);
    FUZZ_CHECK(door::WhereX() >= 1 && door::WhereX() <= 80);
    FUZZ_CHECK(door::WhereY() >= 1 && door::WhereY() <= 23);
    pc->m().rt.Halt(0);
  } catch (const pc::ProgramExit& e) {
    FUZZ_CHECK(e.code == 0);
  }
  // At most every byte of the file, a line end and colour resets per line, and the
  // more-prompts with their rub-outs.
  FUZZ_CHECK(pc->line.sent.size() <= size * 40 + 100000);
  return 0;
}
