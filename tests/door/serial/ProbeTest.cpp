// The timed byte wait and the ANSI probe against a scripted caller.
#include <gtest/gtest.h>

#include "door/base/CallerRecord.h"
#include "door/serial/Serial.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

constexpr int64_t kSecond = 1000000;
const std::string kProbe = "\x1B[6n\b \b\b \b\b \b\b \b";

uint16_t Ticks() {
  return pc::M().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
}

int g_exit_handler_runs = 0;
void CountingExitHandler() {
  ++g_exit_handler_runs;
}

class ProbeTest : public ::testing::Test {
 protected:
  static PcOptions Com1() {
    PcOptions o;
    o.com1 = true;
    return o;
  }
  ProbeTest() : pc(Com1()) {
    door::Caller.BaudRate = 2400;
    door::Caller.ComPort = 1;
    door::SerialOpen(1);
  }
  // Lets bytes the line holds now reach the ring.
  void Settle() {
    int64_t end = pc.clock.NowUs() + kSecond / 4;
    while (pc.clock.NowUs() < end) Ticks();
  }
  std::string Ring() {
    std::string s;
    while (door::SerialCharReady()) s += static_cast<char>(door::SerialGetByte());
    return s;
  }
  int64_t Now() { return pc.clock.NowUs(); }

  TestPc pc;
};

TEST_F(ProbeTest, WaitByteReturnsTheByteOrMinusOneAfterItsTicks) {
  int64_t at = Now() + kSecond;
  pc.line.Send(std::string("\xFF", 1), at);
  EXPECT_EQ(door::SerialWaitByte(3), 255) << "FFh is a byte, not the time-out";
  EXPECT_GE(Now(), at);
  EXPECT_LT(Now(), at + kSecond / 10);

  for (int seconds : {0, 1, 3}) {
    uint16_t t0 = Ticks();
    EXPECT_EQ(door::SerialWaitByte(static_cast<int16_t>(seconds)), -1);
    // 18 a second are counted; a budget of 0 still waits for the first change.
    EXPECT_EQ(static_cast<uint16_t>(Ticks() - t0), seconds == 0 ? 1 : 18 * seconds) << seconds;
  }
}

TEST_F(ProbeTest, WaitByteTakesAByteAlreadyWaitingAtOnce) {
  pc.line.Send("k");
  Settle();
  int64_t t0 = Now();
  EXPECT_EQ(door::SerialWaitByte(0), 'k');
  EXPECT_EQ(Now(), t0);
}

TEST_F(ProbeTest, AnsiAnswerIsTrueAndDrainedASecondAfterItsLastByte) {
  int64_t answer_at = Now() + kSecond;
  pc.line.Send("\x1B[12;1R", answer_at);
  EXPECT_TRUE(door::DetectAnsiTerminal());
  EXPECT_EQ(pc.line.sent, kProbe);
  EXPECT_FALSE(door::SerialCharReady());
  EXPECT_EQ(pc.line.pending(), 0u);
  int64_t after = Now() - answer_at;
  EXPECT_GT(after, 17 * 54925);
  EXPECT_LT(after, 19 * 54925);  // about one second
}

// An answer that never ends cannot keep the door: two seconds or 4 KB after its
// first byte the drain stops, and what follows stays for the chat.
TEST_F(ProbeTest, AnEndlessAnswerIsCutOffTwoSecondsAfterItBegan) {
  int64_t answer_at = Now() + kSecond;
  pc.line.Send("\x1B", answer_at);
  for (int i = 1; i <= 120; ++i) pc.line.Send("[", answer_at + i * kSecond / 2);
  EXPECT_TRUE(door::DetectAnsiTerminal());
  int64_t after = Now() - answer_at;
  EXPECT_GE(after, 35 * 54925);  // 36 tick changes from within a tick
  EXPECT_LT(after, 37 * 54925);  // about two seconds
  Settle();
  EXPECT_GT(Ring().size() + pc.line.pending(), 100u);
}

TEST_F(ProbeTest, NonEscFirstByteIsFalseAndLeavesTheRest) {
  pc.line.Send("x[12;1R", Now() + kSecond);
  EXPECT_FALSE(door::DetectAnsiTerminal());
  Settle();
  EXPECT_EQ(Ring(), "[12;1R");
}

TEST_F(ProbeTest, NoAnswerWaitsLongerBelow2400) {
  struct {
    int32_t baud;
    int ticks;
  } const cases[] = {{300, 108}, {1200, 108}, {2399, 108}, {2400, 54}, {38400, 54}};
  for (auto c : cases) {
    door::Caller.BaudRate = c.baud;
    uint16_t t0 = Ticks();
    EXPECT_FALSE(door::DetectAnsiTerminal()) << c.baud;
    EXPECT_EQ(static_cast<uint16_t>(Ticks() - t0), c.ticks) << c.baud;
  }
}

TEST_F(ProbeTest, InputTypedBeforeTheProbeIsDiscarded) {
  // An ESC already in the ring would otherwise pass for the answer.
  pc.line.Send("ab\x1B");
  Settle();
  ASSERT_TRUE(door::SerialCharReady());
  EXPECT_FALSE(door::DetectAnsiTerminal());
  EXPECT_FALSE(door::SerialCharReady());
}

TEST(Probe, CarrierLossEndsTheDoorQuietlyWithCodeZero) {
  // Lost while waiting for the first byte, and while draining the answer.
  for (bool during_drain : {false, true}) {
    PcOptions o;
    o.com1 = true;
    TestPc pc(o);
    door::Caller.BaudRate = 9600;
    door::SerialOpen(1);
    g_exit_handler_runs = 0;
    pc.m().rt.exit_proc = &CountingExitHandler;
    std::string screen = pc.ScreenText();
    int64_t t0 = pc.clock.NowUs();
    if (during_drain) pc.line.Send("\x1B[", t0 + kSecond / 2);
    pc.line.HangUp(t0 + kSecond);
    int code = -1;
    try {
      door::DetectAnsiTerminal();
    } catch (const pc::ProgramExit& e) {
      code = e.code;
    }
    EXPECT_EQ(code, 0) << during_drain;
    EXPECT_EQ(g_exit_handler_runs, 1) << "through the normal exit path";
    EXPECT_LT(pc.clock.NowUs(), t0 + kSecond + kSecond / 10) << "at once";
    EXPECT_EQ(pc.line.sent, kProbe) << "nothing after the probe";
    EXPECT_EQ(pc.ScreenText(), screen) << "no message";
  }
}

TEST(Probe, LocalCallerIsAnsiWithNothingWritten) {
  PcOptions o;
  o.com1 = true;
  TestPc pc(o);
  door::Caller.BaudRate = 0;
  door::SerialOpen(1);
  std::string before = pc.ScreenText();
  std::vector<std::pair<uint16_t, uint8_t>> trace;
  pc.m().ports.SetTrace(&trace);
  int64_t t0 = pc.clock.NowUs();
  EXPECT_TRUE(door::DetectAnsiTerminal());
  EXPECT_EQ(pc.clock.NowUs(), t0);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(pc.line.sent, "");
  EXPECT_EQ(pc.ScreenText(), before);
}

}  // namespace
