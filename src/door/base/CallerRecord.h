// Everything the door knows about the current call, filled once at start-up,
// and the online clock that runs from the logon.
#pragma once

#include <cstdint>
#include <string>

namespace door {

// Texts hold at most 255 characters, as the door's strings always have.
constexpr size_t kMaxText = 255;
std::string Cut(std::string s);

struct CallerRecord {
  std::string UserName;
  std::string FirstName;
  std::string DoorTitle;
  std::string Location;
  std::string PhoneNumber;
  bool AnsiGraphics = true;
  int16_t SecurityLevel = 0;
  int32_t BaudRate = 0;  // 0: a local call
  int16_t TimeLimit = 60;
  std::string ConfigLine3;
  std::string ConfigLine4;
  int32_t LockedBaud = 0;
  std::string DropPath;
  std::string Alias;
  bool ErrorCorrecting = false;
  int16_t NodeNumber = 1;
  int16_t NonstandardIrq = 0;
  int16_t ComPort = 0;
  // A drop file that names the caller's line itself (DOOR32.SYS): 1 a serial
  // port, 2 a telnet socket, each by the handle the door inherited; 0 none.
  int16_t CommType = 0;
  int32_t CommHandle = -1;
};

struct TimeOfDay {
  uint16_t Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

extern CallerRecord& Caller;
extern TimeOfDay& LogonTime;

// The time of day from DOS.
TimeOfDay GetTimeOfDay();
// Seconds since midnight, hundredths dropped.
int32_t SecondsOfDay(const TimeOfDay& t);
int32_t SecondsNow();
// Seconds from `mark` to `now`, both seconds since midnight: a mark later in the day
// than `now` was taken before midnight.
int32_t SecondsSince(int32_t mark, int32_t now);
void StartOnlineClock();
int16_t MinutesOnline();
int16_t MinutesLeft();

void ResetCallerRecord();

}  // namespace door
