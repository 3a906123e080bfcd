// The timed byte wait and the ANSI probe. Kept apart from the driver because it
// writes through the door's output, which the driver must not pull in.
#include "console/DoorOutput.h"
#include "door/CallerRecord.h"
#include "pc/Machine.h"
#include "serial/Serial.h"

namespace door {

namespace {
constexpr int16_t kTicksPerSecond = 18;  // counted so, not 18.2
constexpr int16_t kEsc = 27;
}  // namespace

int16_t SerialWaitByte(int16_t seconds) {
  pc::Memory& mem = pc::M().mem;
  uint16_t noted = mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
  int32_t budget = int32_t{kTicksPerSecond} * seconds;
  for (;;) {
    // The caller is gone: the door ends at once, without a word.
    if (!SerialCarrier()) pc::M().rt.Halt(0);
    if (SerialCharReady()) return SerialGetByte();
    uint16_t now = mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    if (now != noted) {
      noted = now;
      if (--budget <= 0) return -1;
    }
  }
}

bool DetectAnsiTerminal() {
  if (Caller.BaudRate == 0) return true;
  // Whatever the caller typed before would be taken for the answer.
  while (SerialCarrier() && SerialCharReady()) SerialGetByte();
  // A terminal without ANSI prints the request's four visible characters; the
  // backspace groups rub them out again.
  DoorWrite("\x1B[6n\b \b\b \b\b \b\b \b");
  if (SerialWaitByte(Caller.BaudRate < 2400 ? 6 : 3) != kEsc) return false;
  while (SerialCarrier())
    if (SerialWaitByte(1) == -1) break;
  return true;
}

}  // namespace door
