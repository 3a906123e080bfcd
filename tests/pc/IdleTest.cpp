// The machine calls the door idle only when nothing moves: a door streaming
// bytes to the line must never be put to sleep between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/CallerRecord.h"
#include "serial/Serial.h"
#include "support/Harness.h"

namespace {

TEST(Idle, TransmittingIsWorkNotIdling) {
  testsupport::PcOptions o;
  o.com1 = true;
  testsupport::TestPc pc(o);
  door::SerialOpen(1);
  const int64_t before = pc.clock.NowUs();
  const uint64_t waits = pc.m().idle_waits;
  door::SerialPutString(std::string(200000, 'x'));
  EXPECT_EQ(pc.line.sent.size(), 200000u);
  EXPECT_EQ(pc.m().idle_waits, waits);
  EXPECT_EQ(pc.clock.NowUs(), before);
}

TEST(Idle, PollingAloneSleepsUntilTheNextTick) {
  testsupport::TestPc pc;
  const int64_t before = pc.clock.NowUs();
  // Reading the tick count is all a timed wait does between checks.
  const uint16_t t0 = pc.m().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
  while (pc.m().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks) == t0) {
  }
  EXPECT_GE(pc.m().idle_waits, 1u);
  EXPECT_LE(pc.clock.NowUs() - before, 55000 + 1);  // woken at the tick, not later
}

TEST(Idle, AfterATickAloneThePollingSleepsAgainSoon) {
  testsupport::TestPc pc;
  // Calls between one sleep and the next: the first is the full quiet proof, those
  // after a wake-up that brought nothing but the tick are short.
  std::vector<int> calls;
  uint64_t waits = pc.m().idle_waits;
  int n = 0;
  while (calls.size() < 4) {
    pc.m().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    ++n;
    if (pc.m().idle_waits != waits) {
      waits = pc.m().idle_waits;
      calls.push_back(n);
      n = 0;
    }
  }
  EXPECT_GT(calls[0], 256);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i], 64) << i;
}

TEST(Idle, TheScreenIsDrawnOnlyAfterAMomentWithNothingToAnswer) {
  // A byte typed the moment the last answer arrived is answered before any drawing;
  // one that comes later finds the screen drawn.
  for (int64_t after_us : {200, 5000}) {
    testsupport::PcOptions o;
    o.com1 = true;
    testsupport::TestPc pc(o);
    door::SerialOpen(1);
    while (pc.display.renders == 0) pc.m().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    pc.m().mem.Poke(pc::kColourTextSegment, 0, 'A');
    const int renders = pc.display.renders;
    pc.line.Send("x", pc.clock.NowUs() + after_us);
    while (!door::SerialCharReady()) pc.m().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    EXPECT_EQ(pc.display.renders - renders, after_us < 1000 ? 0 : 1) << after_us;
  }
}

}  // namespace
