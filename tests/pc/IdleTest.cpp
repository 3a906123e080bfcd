// The machine calls the door idle only when nothing moves: a door streaming
// bytes to the line must never be put to sleep between them.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
