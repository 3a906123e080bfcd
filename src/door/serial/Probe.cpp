// The timed byte wait and the ANSI probe.
#include <algorithm>

#include "door/base/CallerRecord.h"
#include "door/serial/Serial.h"
#include "pc/Machine.h"

namespace door {

namespace {
constexpr int16_t kTicksPerSecond = 18;  // counted so, not 18.2
constexpr int16_t kEsc = 27;
// However long the answer goes on, the door stops taking it so far after it began.
constexpr int32_t kDrainTicks = 2 * kTicksPerSecond;
constexpr int kDrainBytes = 4096;

uint16_t Ticks() {
  return pc::M().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
}

// The next byte within `budget` tick changes, or -1.
int16_t WaitByteTicks(int32_t budget) {
  uint16_t noted = Ticks();
  bool fresh = true;
  for (;;) {
    // The caller is gone: the door ends at once, without a word.
    if (!SerialCarrier()) pc::M().rt.Halt(0);
    if (SerialCharReady()) return SerialGetByte();
    uint16_t now = Ticks();
    // The sysop's keys and the caller's limits go on while the door waits here.
    if (SerialHoldHook && (fresh || now != noted)) SerialHoldHook(fresh);
    fresh = false;
    if (now != noted) {
      noted = now;
      if (--budget <= 0) return -1;
    }
  }
}
}  // namespace

int16_t SerialWaitByte(int16_t seconds) {
  return WaitByteTicks(int32_t{kTicksPerSecond} * seconds);
}

bool DetectAnsiTerminal() {
  if (Caller.BaudRate == 0) return true;
  // Whatever the caller typed before would be taken for the answer.
  while (SerialCarrier() && SerialCharReady()) SerialGetByte();
  // A terminal without ANSI prints the request's four visible characters; the
  // backspace groups rub them out again.
  const std::string probe = "\x1B[6n\b \b\b \b\b \b\b \b";
  if (ProbeWriteHook)
    ProbeWriteHook(probe);
  else
    SerialPutString(probe);
  if (SerialWaitByte(Caller.BaudRate < 2400 ? 6 : 3) != kEsc) return false;
  // The rest of the answer until a second goes by without a byte; a caller that
  // never stops is cut off after two seconds or 4 KB, and what follows stays for
  // the chat.
  uint16_t began = Ticks();
  for (int taken = 1; taken < kDrainBytes && SerialCarrier(); ++taken) {
    int32_t left = kDrainTicks - static_cast<uint16_t>(Ticks() - began);
    if (left <= 0 || WaitByteTicks(std::min<int32_t>(kTicksPerSecond, left)) == -1) break;
  }
  return true;
}

}  // namespace door
