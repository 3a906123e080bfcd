/*
 * Holds the caller's record and reckons the time used and left from the DOS clock, counting from
 * StartOnlineClock.
 */
#include "door/CallerRecord.h"

#include "door/Module.h"
#include "pc/Machine.h"

namespace door {

CallerRecord Caller;
TimeOfDay LogonTime;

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

void StartOnlineClock() {
  LogonTime = GetTimeOfDay();
}

int16_t MinutesOnline() {
  int32_t start = SecondsOfDay(LogonTime);
  int32_t now = SecondsOfDay(GetTimeOfDay());
  // A clock behind the start means midnight has passed: from 23:50 (85800) to 00:10 (600) gives
  // 1200 seconds, 20 minutes.
  int32_t elapsed = now >= start ? now - start : now + 86400 - start;
  return static_cast<int16_t>(elapsed / 60);
}

// Goes negative once the limit is overrun.
int16_t MinutesLeft() {
  return static_cast<int16_t>(Caller.TimeLimit - MinutesOnline());
}

void ResetCallerRecord() {
  Caller = CallerRecord{};
  LogonTime = TimeOfDay{};
}

const ModuleReset kReset(&ResetCallerRecord);

}  // namespace door
