// The time of day as DOS gives it (INT 21h AH=2Ch), from the host's clock at each call.
#include <gtest/gtest.h>

#include <array>

#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

TEST(DosTime, EachCallReadsTheClockToTheHundredth) {
  PcOptions o;
  o.start_us = pc::VirtualClock::At(23, 59, 59) + 985000;
  TestPc pc(o);
  const struct {
    int64_t advance_us;
    int hour, minute, second, hundredths;
  } steps[] = {
      {0, 23, 59, 59, 98},      {4999, 23, 59, 59, 98},                   // within the hundredth
      {1, 23, 59, 59, 99},      {9999, 23, 59, 59, 99}, {1, 0, 0, 0, 0},  // midnight
      {3600000000, 1, 0, 0, 0}, {123456, 1, 0, 0, 12},
  };
  for (const auto& s : steps) {
    pc.clock.Advance(s.advance_us);
    pc::Regs r;
    r.set_ah(0x2C);
    pc.m().cpu.Int(0x21, r);
    EXPECT_EQ((std::array<int, 4>{r.ch(), r.cl(), r.dh(), r.dl()}),
              (std::array<int, 4>{s.hour, s.minute, s.second, s.hundredths}))
        << "after " << s.advance_us << " us";
  }
}

}  // namespace
