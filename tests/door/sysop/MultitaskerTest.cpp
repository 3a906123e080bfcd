/*
 * Checks which multitasker the door finds and how it then gives up its time slice.
 * DetectMultitasker stores what it finds in MultitaskerKind, and ReleaseTimeSlice picks its call
 * by that value, so detection has to run first. The simulated multiplex is given its answers
 * before detection and counts the calls made afterwards.
 */
#include <gtest/gtest.h>

#include "door/sysop/Multitasker.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using pc::Multiplex;
using testsupport::TestPc;

TEST(Multitasker, NoneByDefaultAndKindZeroNeverReleases) {
  TestPc pc;
  EXPECT_EQ(door::DetectMultitasker(), 0);
  EXPECT_EQ(door::MultitaskerKind, 0);
  int halts = pc.m().cpu.halt_count;
  door::ReleaseTimeSlice();
  const Multiplex& mux = pc.m().mux;
  EXPECT_EQ(mux.desqview_pause_calls + mux.desqview_critical_begin + mux.desqview_critical_end +
                mux.windows_releases + mux.os2_idle_calls,
            0);
  EXPECT_EQ(pc.m().cpu.halt_count, halts);
}

// The Windows answer alone would give kind 2 and DOS 20.10 alone kind 4, yet the result is 1. One
// release makes one pause, with one begin and one end of a critical section.
TEST(Multitasker, DesqviewIsAskedFirst) {
  TestPc pc;
  pc.m().mux.Present(Multiplex::Kind::kDesqview);
  pc.m().mux.SetWindowsAnswer(4);
  pc.m().mux.SetDosVersion(20, 10);
  EXPECT_EQ(door::DetectMultitasker(), 1);
  EXPECT_EQ(door::MultitaskerKind, 1);
  door::ReleaseTimeSlice();
  EXPECT_EQ(pc.m().mux.desqview_critical_begin, 1);
  EXPECT_EQ(pc.m().mux.desqview_pause_calls, 1);
  EXPECT_EQ(pc.m().mux.desqview_critical_end, 1);
  EXPECT_EQ(pc.m().mux.windows_releases, 0);
}

TEST(Multitasker, WindowsAnswers) {
  struct Case {
    uint8_t al;
    uint16_t kind;
  };
  for (Case c : {Case{0x00, 0}, Case{0x01, 0}, Case{0x02, 0}, Case{0x80, 0}, Case{0xFF, 0},
                 Case{0x03, 2}, Case{0x04, 2}}) {
    TestPc pc;
    pc.m().mux.SetWindowsAnswer(c.al);
    EXPECT_EQ(door::DetectMultitasker(), c.kind) << int{c.al};
    door::ReleaseTimeSlice();
    door::ReleaseTimeSlice();
    EXPECT_EQ(pc.m().mux.windows_releases, c.kind == 2 ? 2 : 0) << int{c.al};
  }
}

TEST(Multitasker, Os2ByDosVersion) {
  struct Case {
    uint8_t major, minor;
    uint16_t kind;
  };
  for (Case c : {Case{20, 0, 3}, Case{20, 10, 4}, Case{20, 30, 4}, Case{20, 40, 4}, Case{10, 0, 0},
                 Case{10, 10, 0}, Case{7, 10, 0}, Case{19, 99, 0}}) {
    // Each case needs its own machine: a failed detection leaves the kind alone, so 10.0 after
    // 20.40 relies on a kind that starts at 0 again.
    TestPc pc;
    pc.m().mux.SetDosVersion(c.major, c.minor);
    EXPECT_EQ(door::DetectMultitasker(), c.kind) << int{c.major} << "." << int{c.minor};
    int halts = pc.m().cpu.halt_count;
    door::ReleaseTimeSlice();
    const Multiplex& mux = pc.m().mux;
    EXPECT_EQ(mux.windows_releases, c.kind == 3 ? 1 : 0);
    EXPECT_EQ(mux.os2_idle_calls, c.kind == 4 ? 1 : 0);
    EXPECT_EQ(pc.m().cpu.halt_count - halts, c.kind == 4 ? 1 : 0);
  }
}

TEST(Multitasker, Os2IdleCallEnablesInterrupts) {
  TestPc pc;
  pc.m().mux.Present(Multiplex::Kind::kOs2Warp, 0, 30);
  EXPECT_EQ(door::DetectMultitasker(), 4);
  // The idle call halts the processor, and a halt with interrupts off would not wake on a timer
  // tick.
  pc.m().cpu.Cli();
  door::ReleaseTimeSlice();
  EXPECT_TRUE(pc.m().cpu.InterruptsEnabled());
  EXPECT_EQ(pc.m().mux.os2_idle_calls, 1);
}

TEST(Multitasker, AbsentLeavesKindUnchanged) {
  TestPc pc;
  door::MultitaskerKind = 2;  // as a previous detection left it
  EXPECT_EQ(door::DetectMultitasker(), 0);
  // The return value says nothing was found while the variable still says 2, so the two can
  // differ.
  EXPECT_EQ(door::MultitaskerKind, 2);
}

}  // namespace
