/*
 * Holds the caller record and the logon time in one state object, and derives the minutes used and
 * left from the DOS clock. StartOnlineClock must run before MinutesOnline means anything.
 */
#include "door/base/CallerRecord.h"

#include "door/base/Module.h"
#include "pc/Machine.h"

namespace door {

namespace {
struct CallerState {
  CallerRecord Caller;
  TimeOfDay LogonTime;
};
CallerState state;
}  // namespace

// A reference into state: the reset assigns the whole object in place, so it stays valid.
CallerRecord& Caller = state.Caller;
TimeOfDay& LogonTime = state.LogonTime;

std::string Cut(std::string s) {
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

TimeOfDay GetTimeOfDay() {
  pc::Regs r;
  r.set_ah(0x2C);
  pc::M().cpu.Int(0x21, r);
  return TimeOfDay{r.ch(), r.cl(), r.dh(), r.dl()};
}

int32_t SecondsOfDay(const TimeOfDay& t) {
  return int32_t{t.Hour} * 3600 + int32_t{t.Minute} * 60 + t.Second;
}

int32_t SecondsNow() {
  return SecondsOfDay(GetTimeOfDay());
}

int32_t SecondsSince(int32_t mark, int32_t now) {
  // A mark of 86390 and a now of 20 give 20 + 86400 - 86390 = 30 seconds across midnight.
  return now >= mark ? now - mark : now + pc::kSecondsPerDay - mark;
}

void StartOnlineClock() {
  LogonTime = GetTimeOfDay();
}

int16_t MinutesOnline() {
  return static_cast<int16_t>(SecondsSince(SecondsOfDay(LogonTime), SecondsNow()) / 60);
}

int16_t MinutesLeft() {
  // Goes negative once the limit is passed.
  return static_cast<int16_t>(Caller.TimeLimit - MinutesOnline());
}

void ResetCallerRecord() {
  state = CallerState{};
}

const ModuleReset kReset(&ResetCallerRecord);

}  // namespace door
