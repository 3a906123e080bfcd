// The machine calls the door idle only when nothing moves: a door streaming
// bytes to the line must never be put to sleep between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/base/CallerRecord.h"
#include "door/serial/Serial.h"
#include "support/Harness.h"

namespace {

// A clock whose wake-ups say which descriptor was ready, as a real wait's do.
class ReportingClock : public pc::VirtualClock {
 public:
  using VirtualClock::VirtualClock;
  int WaitUntil(int64_t deadline, const std::vector<int>& fds,
                const std::vector<bool>& want_write) override {
    fds_ = fds;
    int r = VirtualClock::WaitUntil(deadline, fds, want_write);
    return r == kTimedOut ? r : 1;
  }
  bool WasReady(size_t index) const override { return index < fds_.size() && fds_[index] == ready; }
  const std::vector<int>& waited_on() const { return fds_; }
  int ready = -1;

 private:
  std::vector<int> fds_;
};

class DescriptorLine : public testsupport::FakeLine {
 public:
  using FakeLine::FakeLine;
  int PollFd() const override { return 10; }
};

class CountingKeys : public pc::KeySource {
 public:
  void Poll(std::vector<pc::KeyEvent>&) override { ++polls; }
  int PollFd() const override { return 11; }
  bool OnlyWhenReadable() const override { return only_when_readable; }
  int64_t NextEventUs() const override { return next_event_us; }
  int polls = 0;
  bool only_when_readable = true;
  int64_t next_event_us = 0;
};

// A display whose terminal may be resized: its descriptor stands for the signal's pipe.
class ResizingDisplay : public pc::Display {
 public:
  explicit ResizingDisplay(pc::Clock& clock) : clock_(clock) {}
  void Render(const pc::ScreenState&) override {}
  int PollFd() const override { return 12; }
  void Pump() override { pumped_at.push_back(clock_.NowUs()); }
  std::vector<int64_t> pumped_at;

 private:
  pc::Clock& clock_;
};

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

TEST(Idle, SendingToAPortWithNoLineIsWorkToo) {
  // The drop file names COM1 and nothing is wired there: the bytes go nowhere, at once.
  testsupport::TestPc pc;
  door::SerialOpen(1);
  const int64_t before = pc.clock.NowUs();
  const uint64_t waits = pc.m().idle_waits;
  door::SerialPutString(std::string(200000, 'x'));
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
  // Calls between one sleep and the next: the first is the full quiet proof (a whole
  // window with nothing, after the one in which the program last did something), those
  // after a wake-up that brought nothing but the tick are short.
  uint8_t work = 0;
  pc.m().mem.PokeBlock(0x9000, 0, &work, 1);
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

TEST(Idle, AWakeUpForTheLineDoesNotReadAnIdleKeyboard) {
  // The caller's byte goes straight on to the door; the keyboard is read when the wait
  // saw it ready, when it has an event due, when it cannot tell, and at the next pump.
  const struct {
    int ready;  // the descriptor the wait reports
    bool only_when_readable;
    bool event_held;  // a lone ESC that becomes the Esc key unless more follows
    bool read_at_wake;
  } cases[] = {
      {10, true, false, false},
      {11, true, false, true},
      {10, false, false, true},
      {10, true, true, true},
  };
  for (const auto& c : cases) {
    ReportingClock clock(pc::VirtualClock::At(12, 0, 0));
    clock.ready = c.ready;
    DescriptorLine line(clock);
    CountingKeys keys;
    keys.only_when_readable = c.only_when_readable;
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.keys = &keys;
    cfg.lines[0] = &line;
    pc::Machine m(cfg);
    pc::SetMachine(&m);
    door::ResetSerialState();
    door::SerialOpen(1);
    while (m.idle_waits == 0) m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    line.Send("x", clock.NowUs() + 5000);
    if (c.event_held) keys.next_event_us = clock.NowUs() + 50000;
    const int polls = keys.polls;
    while (!door::SerialCharReady()) m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    EXPECT_EQ(keys.polls - polls, c.read_at_wake ? 1 : 0) << c.ready << c.only_when_readable;
    const int at_wake = keys.polls;
    clock.Advance(1000);
    for (int i = 0; i < 1000; ++i) m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
    EXPECT_GE(keys.polls - at_wake, 1) << "the next pump reads it";
    door::ResetSerialState();
    pc::SetMachine(nullptr);
  }
}

TEST(Idle, AResizeWakesTheWaitAndTheDisplayLooksAtOnce) {
  // The door waits at a menu until the next whole second; the terminal is resized a
  // little after it fell asleep.
  ReportingClock clock(pc::VirtualClock::At(12, 0, 0));
  clock.ready = 12;
  ResizingDisplay display(clock);
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.display = &display;
  pc::Machine m(cfg);
  pc::SetMachine(&m);
  m.SetIdleToWholeSecond(true);
  while (m.idle_waits == 0) m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
  const int64_t resized_at = clock.NowUs() + 300'000;
  clock.AddWake(resized_at);
  display.pumped_at.clear();
  while (display.pumped_at.empty()) m.mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
  EXPECT_EQ(display.pumped_at.front(), resized_at);
  const std::vector<int>& fds = clock.waited_on();
  EXPECT_NE(std::find(fds.begin(), fds.end(), 12), fds.end());
  pc::SetMachine(nullptr);
}

}  // namespace
