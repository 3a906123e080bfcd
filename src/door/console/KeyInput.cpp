#include "door/console/KeyInput.h"

#include "door/base/CallEvents.h"
#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/console/DoorOutput.h"
#include "door/serial/Serial.h"
#include "pc/Machine.h"

namespace door {

namespace {
struct KeyInputState {
  int32_t InactivityMark = 0;
  uint8_t IdlePeriods = 0;
};
KeyInputState state;
int32_t& InactivityMark = state.InactivityMark;
}  // namespace

uint8_t& IdlePeriods = state.IdlePeriods;

LocalKeyProc LocalKeyHook = nullptr;
LocalHotKeyProc LocalHotKeyHook = nullptr;
TimeSliceProc TimeSliceHook = nullptr;

namespace {

constexpr int32_t kPeriodSeconds = 60;  // a period is complete after more than this
constexpr uint8_t kPeriodsAllowed = 3;
constexpr unsigned kLimitPauseMs = 1000;

// The limits count whole seconds, so while nothing happens the machine may
// sleep to the next one; a key or a byte still wakes it at once. Every other
// wait (hot keys, the limit pauses) keeps its tick resolution.
class WholeSecondIdle {
 public:
  WholeSecondIdle() { pc::M().SetIdleToWholeSecond(true); }
  ~WholeSecondIdle() { pc::M().SetIdleToWholeSecond(false); }
  WholeSecondIdle(const WholeSecondIdle&) = delete;
  WholeSecondIdle& operator=(const WholeSecondIdle&) = delete;
};

[[noreturn]] void EndForLimit(const char* message, bool pause) {
  pc::M().SetIdleToWholeSecond(false);
  // The message goes wherever it can: a line that holds it does not hold the end.
  SerialDropHeldOutput();
  DoorMoveCursor(1, 23);
  DoorSetColor(14, 0);
  DoorWriteLn();
  DoorWriteLn(message);
  if (pause) Delay(kLimitPauseMs);
  NoteEndReason(message);
  pc::M().rt.Halt(0);
}

bool RemoteCaller() {
  return Caller.BaudRate != 0;
}

// One pass of a wait's limits: ends the program on inactivity or when the time is
// used up.
void CheckLimits() {
  if (SecondsSince(InactivityMark, SecondsNow()) > kPeriodSeconds) {
    DrawStatusRows(false);
    InactivityMark = SecondsNow();
    if (++IdlePeriods == kPeriodsAllowed) EndForLimit("Keyboard input time has expired!", true);
  }
  if (MinutesLeft() < 1) EndForLimit("Sorry, your time has expired!", true);
}

// Polls until a local key or a caller's byte waits, ending the program on
// inactivity or when the time is used up.
void WaitForInput() {
  WholeSecondIdle idle;
  for (;;) {
    if (KeyPressed()) return;
    if (RemoteCaller() && SerialCharReady()) return;
    CheckLimits();
    if (TimeSliceHook) TimeSliceHook();
  }
}

uint8_t ReadPlainKey() {
  uint8_t c = ReadKey();
  if (c == 0) ReadKey();
  return c;
}

}  // namespace

void ServeWhileHeld(bool new_hold) {
  if (new_hold) {
    InactivityMark = SecondsNow();
    IdlePeriods = 0;
  }
  uint8_t c = 0;
  uint8_t scan = 0;
  while (TakeTypedKey(&c, &scan))
    if (c != 0 || !LocalHotKeyHook || !LocalHotKeyHook(scan)) PutBackKey(c, scan);
  CheckLimits();
}

uint8_t DoorReadKey() {
  for (;;) {
    InactivityMark = SecondsNow();
    DrawStatusRows(false);
    IdlePeriods = 0;
    if (RemoteCaller() && !SerialCarrier())
      EndForLimit("Loss of Carrier Detected!  Returning to BBS!", false);
    WaitForInput();
    if (KeyPressed()) {
      uint8_t key = LocalKeyHook ? LocalKeyHook() : ReadPlainKey();
      if (key != 0) return key;
      continue;  // the sysop's key: the wait begins anew
    }
    return static_cast<uint8_t>(SerialGetByte());
  }
}

void ResetKeyInputState() {
  state = KeyInputState{};
  LocalKeyHook = nullptr;
  LocalHotKeyHook = nullptr;
  TimeSliceHook = nullptr;
}

const ModuleReset kReset(&ResetKeyInputState);

}  // namespace door
