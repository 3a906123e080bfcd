// Key input: where the door waits, and the limits of the call, on the virtual clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/console/DoorOutput.h"
#include "door/console/KeyInput.h"
#include "door/serial/Serial.h"
#include "door/sysop/Multitasker.h"
#include "pc/Runtime.h"
#include "support/Harness.h"

namespace {

using pc::VirtualClock;
using testsupport::PcOptions;
using testsupport::TestPc;

constexpr int64_t kSecond = 1000000;

PcOptions At(int64_t start_us, bool line) {
  PcOptions o;
  o.start_us = start_us;
  o.com1 = line;
  return o;
}

// The door's state when it waits at a menu: window, online clock, and for a
// remote caller the open port.
void DoorReady(bool remote) {
  door::Window(1, 1, 80, 25);
  door::ClrScr();
  door::Window(1, 1, 80, 23);
  door::StartOnlineClock();
  if (remote) {
    door::SerialOpen(1);
    door::Caller.BaudRate = 38400;
  }
}

// The exit code when the wait ended the program, nothing when it returned a key.
std::optional<int> ReadKeyOrExit(uint8_t* key = nullptr) {
  try {
    uint8_t k = door::DoorReadKey();
    if (key) *key = k;
    return std::nullopt;
  } catch (const pc::ProgramExit& e) {
    return e.code;
  }
}

std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(DoorReadKey, ThreeIdlePeriodsEndTheCall) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  TestPc t(At(start, true));
  DoorReady(true);
  EXPECT_EQ(ReadKeyOrExit(), 0);
  // Periods complete at 12:01:01, 12:02:02, 12:03:03; then the one-second pause.
  EXPECT_GE(t.clock.NowUs(), start + 184 * kSecond);
  EXPECT_LT(t.clock.NowUs(), start + 185 * kSecond);
  // The message began on row 23; its own line end scrolled it up by one.
  EXPECT_EQ(Trim(t.Row(22)), "Keyboard input time has expired!");
  EXPECT_EQ(t.AttrAt(1, 22), 0x0E);
  EXPECT_EQ(Trim(t.Row(23)), "");
  const std::string tail =
      "\x1B[23;1H\x1B[0;1;33;40m\x1B[0;37;40m\r\n\x1B[0;1;33;40m"
      "Keyboard input time has expired!\x1B[0;37;40m\r\n\x1B[0;1;33;40m";
  EXPECT_EQ(t.line.sent, tail);
  EXPECT_EQ(door::IdlePeriods, 3);
}

TEST(DoorReadKey, LocalCallerHasTheSameLimitsAndNoCarrierTest) {
  TestPc t(At(VirtualClock::At(9, 0, 0), false));
  DoorReady(false);
  EXPECT_EQ(ReadKeyOrExit(), 0);
  EXPECT_EQ(Trim(t.Row(22)), "Keyboard input time has expired!");
}

// A key at `key_at` ends a wait begun at `start`; how many periods had passed.
int PeriodsBeforeKey(int64_t start, int64_t key_at) {
  TestPc t(At(start, false));
  DoorReady(false);
  t.keys.Type("k", key_at);
  uint8_t key = 0;
  EXPECT_EQ(ReadKeyOrExit(&key), std::nullopt);
  EXPECT_EQ(key, 'k');
  return door::IdlePeriods;
}

TEST(DoorReadKey, APeriodIsMoreThanSixtySeconds) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  EXPECT_EQ(PeriodsBeforeKey(start, start + 60 * kSecond + kSecond / 2), 0);
  EXPECT_EQ(PeriodsBeforeKey(start, start + 61 * kSecond + kSecond / 10), 1);
  EXPECT_EQ(PeriodsBeforeKey(start, start + 122 * kSecond + kSecond / 10), 2);
}

TEST(DoorReadKey, AWaitCountsAcrossMidnight) {
  const int64_t start = VirtualClock::At(23, 59, 30);
  const int64_t first = VirtualClock::At(24, 0, 31);
  EXPECT_EQ(PeriodsBeforeKey(start, first - kSecond / 10), 0);
  EXPECT_EQ(PeriodsBeforeKey(start, first + kSecond / 10), 1);
}

TEST(DoorReadKey, MinutesOnlineCountAcrossMidnight) {
  TestPc t(At(VirtualClock::At(23, 58, 30), false));
  door::StartOnlineClock();
  t.clock.Advance(150 * kSecond);  // 00:01:00 the next day
  EXPECT_EQ(door::MinutesOnline(), 2);
  t.clock.Advance(59 * kSecond);
  EXPECT_EQ(door::MinutesOnline(), 3);
}

TEST(DoorReadKey, TimeUsedUpEndsTheCall) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  TestPc t(At(start, false));
  DoorReady(false);
  door::Caller.TimeLimit = 2;
  EXPECT_EQ(ReadKeyOrExit(), 0);
  // Two minutes online leave less than one; then the one-second pause.
  EXPECT_GE(t.clock.NowUs(), start + 121 * kSecond);
  EXPECT_LT(t.clock.NowUs(), start + 122 * kSecond);
  EXPECT_EQ(Trim(t.Row(22)), "Sorry, your time has expired!");
  EXPECT_EQ(t.AttrAt(1, 22), 0x0E);
}

TEST(DoorReadKey, AWaitingKeyIsReturnedEvenWhenTheTimeIsUp) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  TestPc t(At(start, false));
  DoorReady(false);
  door::Caller.TimeLimit = 0;
  t.m().bios.PushKey('a');  // typed before the wait: already in the BIOS buffer
  uint8_t key = 0;
  EXPECT_EQ(ReadKeyOrExit(&key), std::nullopt);
  EXPECT_EQ(key, 'a');
  EXPECT_EQ(ReadKeyOrExit(), 0);
  EXPECT_EQ(Trim(t.Row(22)), "Sorry, your time has expired!");
}

TEST(DoorReadKey, SysopTakingTimeEndsTheWait) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  TestPc t(At(start, false));
  DoorReady(false);
  door::Caller.TimeLimit = 1;
  t.keys.Extended(0x40, start + 10 * kSecond);  // F6 takes time
  EXPECT_EQ(ReadKeyOrExit(), 0);
  EXPECT_LT(t.clock.NowUs(), start + 12 * kSecond);
  EXPECT_EQ(Trim(t.Row(22)), "Sorry, your time has expired!");
}

TEST(DoorReadKey, LostCarrierEndsTheCallAtOnce) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  TestPc t(At(start, true));
  DoorReady(true);
  t.line.Send("x");
  t.line.HangUp();
  t.m().uarts[0]->Pump();  // the machine's next pump: the UART sees the carrier gone
  EXPECT_EQ(ReadKeyOrExit(), 0);
  EXPECT_LT(t.clock.NowUs(), start + kSecond / 2);
  EXPECT_EQ(Trim(t.Row(22)), "Loss of Carrier Detected!  Returning to BBS!");
  EXPECT_EQ(t.AttrAt(1, 22), 0x0E);
}

TEST(DoorReadKey, CarrierDroppingDuringAWaitCountsAtTheNextCall) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  TestPc t(At(start, true));
  DoorReady(true);
  t.line.HangUp(start + 10 * kSecond);
  t.keys.Type("k", start + 20 * kSecond);
  uint8_t key = 0;
  EXPECT_EQ(ReadKeyOrExit(&key), std::nullopt);
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(ReadKeyOrExit(), 0);
  EXPECT_EQ(Trim(t.Row(22)), "Loss of Carrier Detected!  Returning to BBS!");
}

TEST(DoorReadKey, LocalKeyComesBeforeTheCallersByte) {
  TestPc t(At(VirtualClock::At(12, 0, 0), true));
  DoorReady(true);
  t.line.Send("r");
  t.keys.Type("l");
  EXPECT_EQ(door::DoorReadKey(), 'l');
  EXPECT_TRUE(door::SerialCharReady());
  EXPECT_EQ(door::DoorReadKey(), 'r');
}

TEST(DoorReadKey, ModemBytesComeBackWhateverTheirValue) {
  TestPc t(At(VirtualClock::At(12, 0, 0), true));
  DoorReady(true);
  t.line.Send(std::string("\0\xFF\x1B", 3));
  EXPECT_EQ(door::DoorReadKey(), 0);
  EXPECT_EQ(door::DoorReadKey(), 0xFF);
  EXPECT_EQ(door::DoorReadKey(), 0x1B);
  EXPECT_EQ(t.line.sent, "");  // nothing echoed
}

TEST(DoorReadKey, RemoteByteArrivingLaterWakesTheWait) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  TestPc t(At(start, true));
  DoorReady(true);
  t.line.Send("z", start + 30 * kSecond + 1234);
  EXPECT_EQ(door::DoorReadKey(), 'z');
  EXPECT_LT(t.clock.NowUs(), start + 31 * kSecond);
}

TEST(DoorReadKey, ASysopKeyStartsTheWaitAfresh) {
  const int64_t start = VirtualClock::At(12, 0, 0);
  for (int64_t key_at : {110, 112}) {
    TestPc t(At(start, false));
    DoorReady(false);
    t.keys.Extended(0x48, start + 50 * kSecond);  // cursor up: no hot key, nothing returned
    t.keys.Type("k", start + key_at * kSecond);
    uint8_t key = 0;
    EXPECT_EQ(ReadKeyOrExit(&key), std::nullopt);
    EXPECT_EQ(key, 'k');
    // Counted from 12:00:50, the first period ends at 12:01:51.
    EXPECT_EQ(door::IdlePeriods, key_at == 110 ? 0 : 1) << key_at;
  }
}

TEST(DoorReadKey, GivesTimeToAMultitasker) {
  TestPc t(At(VirtualClock::At(12, 0, 0), false));
  DoorReady(false);
  t.m().mux.Present(pc::Multiplex::Kind::kWindowsEnhanced);
  door::MultitaskerKind = 2;
  t.keys.Type("k", VirtualClock::At(12, 0, 5));
  EXPECT_EQ(door::DoorReadKey(), 'k');
  EXPECT_GT(t.m().mux.windows_releases, 0);
}

// Key input stands below the sysop's console: without its hooks a local key is only a
// key, an extended one (F6 here) nothing, and the wait neither draws status rows nor
// gives time away.
TEST(DoorReadKey, WithoutTheSysopsHooksKeysAreOnlyKeys) {
  TestPc t(At(VirtualClock::At(12, 0, 0), false));
  DoorReady(false);
  door::ResetKeyInputState();
  door::StatusLineHook = nullptr;
  t.m().mux.Present(pc::Multiplex::Kind::kWindowsEnhanced);
  door::MultitaskerKind = 2;
  door::Caller.TimeLimit = 60;
  t.keys.Extended(0x40, VirtualClock::At(12, 0, 1));
  t.keys.Type("k", VirtualClock::At(12, 0, 5));
  EXPECT_EQ(door::DoorReadKey(), 'k');
  EXPECT_EQ(door::Caller.TimeLimit, 60);
  EXPECT_EQ(t.m().mux.windows_releases, 0);
  EXPECT_EQ(Trim(t.Row(24)), "");
}

}  // namespace
