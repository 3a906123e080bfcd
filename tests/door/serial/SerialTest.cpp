// The UART driver against the 16550 and 8259 models, with a scripted caller.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "door/base/CallerRecord.h"
#include "door/serial/Serial.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using door::RxRing;
using door::SerialPort;
using testsupport::PcOptions;
using testsupport::TestPc;
using Trace = std::vector<std::pair<uint16_t, uint8_t>>;

constexpr int64_t kSecond = 1000000;
constexpr int64_t kTickUs = 54925;  // 65536 / 1193182 s

PcOptions Com1(int irq = 4) {
  PcOptions o;
  o.com1 = true;
  o.com1_irq = irq;
  return o;
}

// Reading the tick count also lets virtual time pass and pending interrupts run, so the loops
// below call this even where the value is not used.
uint16_t Ticks() {
  return pc::M().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
}

// Polls the PC (one tick read a pass) until `done` or `us` of virtual time went by.
bool PollUntil(TestPc& pc, const std::function<bool()>& done, int64_t us = 2 * kSecond) {
  // The condition is tested before the time, so one that already holds returns true without any
  // time passing, and one that comes true on the last pass still counts.
  int64_t end = pc.clock.NowUs() + us;
  while (!done()) {
    if (pc.clock.NowUs() >= end) return false;
    Ticks();
  }
  return true;
}

// Asks for readiness first, because SerialGetByte() answers an empty ring with -1, which the cast
// would turn into an FFh character.
std::string DrainRing() {
  std::string s;
  while (door::SerialCharReady()) s += static_cast<char>(door::SerialGetByte());
  return s;
}

std::vector<uint8_t> WritesTo(const Trace& t, uint16_t port) {
  std::vector<uint8_t> v;
  for (auto [p, b] : t)
    if (p == port) v.push_back(b);
  return v;
}

// Counts every access to a range of ports that nothing else uses.
struct PortSpy : pc::PortDevice {
  int accesses = 0;
  uint8_t In(uint16_t) override {
    ++accesses;
    return 0xFF;
  }
  void Out(uint16_t, uint8_t) override { ++accesses; }
};

// --- Ports, vectors, masks and controllers ---------------------------------

struct PortCase {
  int16_t port;
  // A value outside 1 to 15 selects the port's own line: IRQ 4 for COM1 and COM3, IRQ 3 for COM2
  // and COM4.
  int16_t irq;  // NonstandardIrq
  uint16_t base;
  // IRQ 0-7 use vectors 08h-0Fh and the controller at 20h, IRQ 8-15 vectors 70h-77h and the one at
  // A0h; the mask is the bit of the IRQ modulo 8. IRQ 10 therefore gives 72h, 04h and A0h.
  uint8_t vector;
  uint8_t mask;
  uint16_t pic;
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << "COM" << c.port << " IRQ " << c.irq;
}

class SerialOpenTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(SerialOpenTest, WiresPortVectorAndControllerAndServesTheInterrupt) {
  const PortCase c = GetParam();
  // The modelled UART must raise the same line the driver will choose, or the interrupt part of
  // the test would wait in vain; so this repeats the rule for values outside 1 to 15.
  int wired_irq = c.irq >= 1 && c.irq <= 15 ? c.irq : pc::kComIrq[c.port - 1];
  TestPc pc(Com1(wired_irq));
  door::Caller.NonstandardIrq = c.irq;
  pc::Pic8259& pic = c.pic == 0xA0 ? pc.m().slave : pc.m().master;
  // A set bit means masked. If the bit were clear from the start, the unmasked check after the
  // open would prove nothing.
  ASSERT_NE(pic.mask() & c.mask, 0) << "the IRQ starts masked";

  door::SerialOpen(c.port);

  EXPECT_TRUE(SerialPort.IsOpen);
  EXPECT_EQ(SerialPort.BasePort, c.base);
  EXPECT_EQ(SerialPort.IntVector, c.vector);
  EXPECT_EQ(SerialPort.IrqMask, c.mask);
  EXPECT_EQ(SerialPort.PicBase, c.pic);
  EXPECT_EQ(SerialPort.OnSlavePic, c.pic == 0xA0);
  EXPECT_EQ(pc.m().cpu.GetVector(c.vector), pc.m().cpu.AddressOf("serial.interrupt"));
  EXPECT_EQ(pic.mask() & c.mask, 0) << "unmasked";

  if (c.base != 0x3F8) return;  // only COM1 has a UART behind it
  auto& uart = *pc.m().uarts[0];
  // DTR, RTS and OUT2. On a PC, OUT2 connects the UART's interrupt output to the bus, so without
  // it no receive interrupt would arrive.
  EXPECT_EQ(uart.mcr() & 0x0B, 0x0B);
  // Just the received-data interrupt is enabled; sending does not use interrupts.
  EXPECT_EQ(uart.ier(), 0x01);
  // FIFO on, with the receive trigger at 14 bytes.
  EXPECT_EQ(uart.fcr(), 0xC1);

  // Tracing starts after the open, so the controller writes found below come from serving the
  // interrupt and not from the unmasking.
  Trace trace;
  pc.m().ports.SetTrace(&trace);
  pc.line.Send("Z");
  ASSERT_TRUE(PollUntil(pc, door::SerialCharReady));
  pc.m().ports.SetTrace(nullptr);
  EXPECT_EQ(DrainRing(), "Z");
  Trace eois;
  for (auto w : trace)
    if (w.first == 0x20 || w.first == 0xA0) eois.push_back(w);
  // A slave interrupt passes through the master as well, so both controllers need an
  // end-of-interrupt command (20h).
  if (c.pic == 0xA0) {
    EXPECT_EQ(eois, (Trace{{0xA0, 0x20}, {0x20, 0x20}})) << "slave first, then master";
  } else {
    EXPECT_EQ(eois, (Trace{{0x20, 0x20}}));
  }
  // A bit left in service would block further interrupts of the same and lower priority on that
  // controller.
  EXPECT_EQ(pc.m().master.in_service(), 0);
  EXPECT_EQ(pc.m().slave.in_service(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SerialOpenTest,
    ::testing::Values(
        PortCase{1, 0, 0x3F8, 0x0C, 0x10, 0x20}, PortCase{2, 0, 0x2F8, 0x0B, 0x08, 0x20},
        PortCase{3, 0, 0x3E8, 0x0C, 0x10, 0x20}, PortCase{4, 0, 0x2E8, 0x0B, 0x08, 0x20},
        PortCase{2, 5, 0x2F8, 0x0D, 0x20, 0x20}, PortCase{1, 5, 0x3F8, 0x0D, 0x20, 0x20},
        PortCase{1, 7, 0x3F8, 0x0F, 0x80, 0x20}, PortCase{2, 10, 0x2F8, 0x72, 0x04, 0xA0},
        PortCase{1, 10, 0x3F8, 0x72, 0x04, 0xA0}, PortCase{1, 8, 0x3F8, 0x70, 0x01, 0xA0},
        PortCase{4, 15, 0x2E8, 0x77, 0x80, 0xA0}, PortCase{1, 15, 0x3F8, 0x77, 0x80, 0xA0},
        // Not an IRQ line: the port's own.
        PortCase{2, 16, 0x2F8, 0x0B, 0x08, 0x20}, PortCase{1, -1, 0x3F8, 0x0C, 0x10, 0x20}),
    [](const ::testing::TestParamInfo<PortCase>& i) {
      // Test names may hold letters, digits and underscores, so -1 is spelled out: Com1IrqMinus1.
      return "Com" + std::to_string(i.param.port) + "Irq" +
             (i.param.irq < 0 ? "Minus" + std::to_string(-i.param.irq)
                              : std::to_string(i.param.irq));
    });

TEST(SerialOpen, SecondOpenChangesNothing) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  // Together with port 2 this would move the driver to base 2F8h and vector 0Dh if the second open
  // did anything.
  door::Caller.NonstandardIrq = 5;
  Trace trace;
  pc.m().ports.SetTrace(&trace);
  door::SerialOpen(2);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(SerialPort.BasePort, 0x3F8);
  EXPECT_EQ(SerialPort.IntVector, 0x0C);
  EXPECT_EQ(pc.m().cpu.GetVector(0x0D), pc.m().cpu.AddressOf("bios.irq5"));
}

// --- Speed and line control --------------------------------------------------

TEST(SerialSpeed, WritesTheDivisorAndPutsLineControlBack) {
  // The divisor is 115200 / speed, rounded down: 110 gives 1047. For 230400 that would be 0, and
  // the expected value is the smallest usable one, 1.
  struct {
    int32_t speed;
    uint16_t divisor;
  } const cases[] = {{115200, 1}, {38400, 3}, {19200, 6},  {9600, 12}, {2400, 48},
                     {1200, 96},  {300, 384}, {110, 1047}, {230400, 1}};
  for (auto c : cases) {
    TestPc pc(Com1());
    door::SerialOpen(1);
    // A format unlike the UART's initial 03h, so that line control being put back can be told from
    // its being reset.
    door::SerialSetFormat(7, 1, 1);
    door::SerialSetSpeed(c.speed);
    auto& uart = *pc.m().uarts[0];
    EXPECT_EQ(uart.divisor(), c.divisor) << c.speed;
    // Bit 7 opens the divisor latch. If it stayed set, the data port would reach the divisor
    // instead of the data registers.
    EXPECT_EQ(uart.lcr(), 0x1A) << "latch closed, format kept";
    EXPECT_EQ(pc.line.bps, 115200u / c.divisor);
  }
}

TEST(SerialSpeed, ZeroOrNegativeChangesNothing) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  door::SerialSetSpeed(2400);
  Trace trace;
  pc.m().ports.SetTrace(&trace);
  door::SerialSetSpeed(0);
  door::SerialSetSpeed(-9600);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(pc.m().uarts[0]->divisor(), 48);
}

TEST(SerialFormat, LineControlValuesAndOutOfRange) {
  // Data bits minus 5 go into bits 0-1, a second stop bit adds 04h, odd parity (2) 08h and even
  // parity (1) 18h: 7 bits, even, 1 stop is 02h + 18h = 1Ah. A single argument out of range
  // rejects the whole call.
  struct {
    int16_t data, parity, stop;
    int lcr;  // -1: nothing written
  } const cases[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {8, 2, 2, 0x0F}, {5, 0, 1, 0x00},
                     {6, 2, 1, 0x09}, {4, 0, 1, -1},   {9, 0, 1, -1},   {8, 3, 1, -1},
                     {8, -1, 1, -1},  {8, 0, 0, -1},   {8, 0, 3, -1}};
  for (auto c : cases) {
    TestPc pc(Com1());
    door::SerialOpen(1);
    door::SerialSetFormat(7, 2, 2);  // 0Eh, unlike every value above
    Trace trace;
    pc.m().ports.SetTrace(&trace);
    door::SerialSetFormat(c.data, c.parity, c.stop);
    auto lcr_writes = WritesTo(trace, 0x3FB);
    if (c.lcr < 0) {
      EXPECT_TRUE(lcr_writes.empty()) << c.data << c.parity << c.stop;
      EXPECT_EQ(pc.m().uarts[0]->lcr(), 0x0E);
    } else {
      // Exactly one write is expected, so no half-changed format is on the line in between.
      EXPECT_EQ(lcr_writes, std::vector<uint8_t>{static_cast<uint8_t>(c.lcr)});
    }
  }
}

TEST(SerialFormat, SetLineOnlyWhenOpen) {
  TestPc pc(Com1());
  auto& uart = *pc.m().uarts[0];
  door::SerialSetLine(2400, 7, 1, 1);
  // Divisor 12 (9600 bps) and 03h (8 bits, no parity, 1 stop bit) are what the UART holds before
  // the open, so both calls inside SerialSetLine were ignored.
  EXPECT_EQ(uart.divisor(), 12);
  EXPECT_EQ(uart.lcr(), 0x03);
  door::SerialOpen(1);
  door::SerialSetLine(2400, 7, 1, 1);
  EXPECT_EQ(uart.divisor(), 48);
  EXPECT_EQ(uart.lcr(), 0x1A);
  EXPECT_EQ(pc.line.data_bits, 7);
  EXPECT_EQ(pc.line.parity, pc::Parity::kEven);
}

TEST(SerialFifo, TriggerLevels) {
  // The upper two bits carry the trigger level and bit 0 turns the FIFO on. A level the chip does
  // not have gives 00h, which turns the FIFO off.
  struct {
    int16_t trigger;
    uint8_t fcr;
  } const cases[] = {{1, 0x01}, {4, 0x41}, {8, 0x81}, {14, 0xC1}, {0, 0x00}, {2, 0x00}, {16, 0x00}};
  TestPc pc(Com1());
  door::SerialOpen(1);
  for (auto c : cases) {
    Trace trace;
    pc.m().ports.SetTrace(&trace);
    door::SerialSetFifo(c.trigger);
    // The ports hold a pointer to the trace, so it is detached before the variable goes out of
    // scope at the end of the pass.
    pc.m().ports.SetTrace(nullptr);
    EXPECT_EQ(trace, (Trace{{0x3FA, c.fcr}})) << c.trigger;
  }
}

// --- Receive ------------------------------------------------------------------

TEST(SerialReceive, BytesReachTheRingThroughTheInterrupt) {
  // 3 bytes stay below the trigger and come by the character time-out; 40
  // arrive at the trigger and are drained past it in one go.
  for (size_t n : {size_t{1}, size_t{3}, size_t{14}, size_t{40}}) {
    TestPc pc(Com1());
    door::SerialOpen(1);
    std::string data;
    for (size_t i = 0; i < n; ++i) data += static_cast<char>('A' + i % 26);
    // Sent a second from now, so nothing has arrived when the polling starts.
    pc.line.Send(data, pc.clock.NowUs() + kSecond);
    // The ring starts empty at index 0, so its tail equals the number of bytes stored as long as
    // it has not wrapped.
    ASSERT_TRUE(PollUntil(
        pc, [&] { return RxRing.RxTail == n; }, 3 * kSecond))
        << n;
    EXPECT_EQ(DrainRing(), data);
    EXPECT_EQ(door::SerialGetByte(), -1);
  }
}

TEST(SerialReceive, FfIs255AndEmptyIsMinusOne) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  EXPECT_FALSE(door::SerialCharReady());
  EXPECT_EQ(door::SerialGetByte(), -1);
  // The length is given because the second byte is a NUL. FFh has to come back as 255, distinct
  // from the -1 of an empty ring.
  pc.line.Send(std::string("\xFF\0", 2));
  ASSERT_TRUE(PollUntil(pc, [] { return RxRing.RxTail == 2; }));
  EXPECT_EQ(door::SerialGetByte(), 255);
  EXPECT_EQ(door::SerialGetByte(), 0);
  EXPECT_EQ(door::SerialGetByte(), -1);
}

TEST(SerialReceive, XonXoffAreNeverStored) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  pc.line.Send(
      "a\x13"
      "b\x11\x13\x11"
      "c\x13");
  // Three stored bytes are not enough to wait for: an XOFF follows the "c", so the UART must be
  // empty too before the flag is checked.
  ASSERT_TRUE(
      PollUntil(pc, [] { return pc::M().uarts[0]->rx_count() == 0 && RxRing.RxTail == 3; }));
  EXPECT_EQ(DrainRing(), "abc");
  EXPECT_TRUE(SerialPort.XoffReceived) << "the last byte was XOFF";
  pc.line.Send("d");
  ASSERT_TRUE(PollUntil(pc, door::SerialCharReady));
  EXPECT_FALSE(SerialPort.XoffReceived) << "any other byte lets sending go on";
  EXPECT_EQ(DrainRing(), "d");
}

TEST(SerialReceive, FullRingKeepsItsUnreadBytesAndDropsNewOnes) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  std::string first;
  // Two bytes more than fit: the ring has 1024 places and one stays free, because equal indices
  // mean empty.
  for (int i = 0; i < 1025; ++i) first += static_cast<char>('!' + i % 90);
  pc.line.Send(first);
  ASSERT_TRUE(PollUntil(pc, [&] {
    return pc.line.pending() == 0 && pc::M().uarts[0]->rx_count() == 0 && RxRing.RxTail == 1023;
  }));
  door::SerialCarrier();
  EXPECT_EQ(RxRing.RxTail, 1023);
  EXPECT_EQ(DrainRing(), first.substr(0, 1023));
  // Indices wrap past 1023 from here.
  pc.line.Send("wxyz");
  // From index 1023 the four bytes go to 1023, 0, 1 and 2, which leaves the tail at 3.
  ASSERT_TRUE(PollUntil(pc, [] { return RxRing.RxTail == 3; }));
  EXPECT_EQ(DrainRing(), "wxyz");
}

TEST(SerialReceive, InterruptsWaitInsideCliUntilSti) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  pc.line.Send("q");
  pc.m().cpu.Cli();
  // Long enough for the byte to be in the UART and its line raised.
  int64_t end = pc.clock.NowUs() + kSecond;
  while (pc.clock.NowUs() < end) pc.m().ports.In(0x3FD);
  // The UART is asking for service, yet the ring is still empty because the handler has not run.
  EXPECT_TRUE(pc.m().uarts[0]->InterruptLine());
  EXPECT_FALSE(door::SerialCharReady());
  pc.m().cpu.Sti();
  EXPECT_TRUE(door::SerialCharReady()) << "delivered by Sti itself";
  EXPECT_EQ(DrainRing(), "q");
}

// A machine of its own on a virtual clock, whose COM1 is the given line, opened.
struct OneLinePc {
  // The machine must be the current one before the serial calls, since the driver reaches its
  // hardware through it. Any state an earlier test left in the driver is reset before the open, as
  // a port still marked open would make that call do nothing.
  OneLinePc(pc::Clock& clock, pc::LineBackend& line) : m(Config(clock, line)) {
    pc::SetMachine(&m);
    door::ResetSerialState();
    door::SerialOpen(1);
  }
  // The driver is reset while the machine is still current; the member m is destroyed after this
  // body has run.
  ~OneLinePc() {
    door::ResetSerialState();
    pc::SetMachine(nullptr);
  }
  // Static because it runs to build m, before the object is complete.
  static pc::MachineConfig Config(pc::Clock& clock, pc::LineBackend& line) {
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.lines[0] = &line;
    return cfg;
  }
  pc::Machine m;
};

// A line that never runs dry, as /dev/zero on standard input: it refills the FIFO as
// fast as the handler empties it.
class EndlessLine : public pc::LineBackend {
 public:
  explicit EndlessLine(pc::Clock& c) : clock_(c) {}
  // Hands over as many bytes as were asked for, so a handler that reads until the UART is empty
  // would never finish.
  size_t Read(uint8_t* buf, size_t max) override {
    // After 64 MB the line throws, which turns an endless handler into a failed test instead of
    // one that hangs.
    if (given > (64u << 20))
      throw std::runtime_error("the handler never gave the main line its turn");
    std::fill(buf, buf + max, 0);
    given += max;
    return max;
  }
  size_t Write(const uint8_t*, size_t n) override {
    taken += n;
    return n;
  }
  ModemInputs ReadModemInputs() override { return {true, true}; }
  // More comes at every wait, as a descriptor that is always readable.
  int64_t NextEventUs() const override { return clock_.NowUs() + 1000; }
  // Bytes handed to the UART, and bytes the UART sent out.
  size_t given = 0, taken = 0;

 private:
  pc::Clock& clock_;
};

TEST(SerialReceive, AnEndlessStreamLeavesTheMainLineItsTurn) {
  pc::VirtualClock clock(pc::VirtualClock::At(12, 0, 0));
  EndlessLine line(clock);
  OneLinePc pc(clock, line);
  // Getting through this loop at all is the main check: each tick read must come back although
  // input is always waiting.
  for (int i = 0; i < 100000; ++i) Ticks();
  door::SerialPutString("ok");
  EXPECT_EQ(RxRing.RxTail, 1023) << "the ring filled, the rest dropped";
  // Less than 1 MB was taken in all those passes, so the handler does a limited amount of work per
  // turn.
  EXPECT_LT(line.given, size_t{1} << 20);
  // Virtual time for the UART to pass its last bytes on to the line.
  pc.m.DelayUs(1000);
  EXPECT_EQ(line.taken, 2u);
}

// --- Transmit -----------------------------------------------------------------

TEST(SerialTransmit, SendsEachByteWithModemControlOn) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  Trace trace;
  pc.m().ports.SetTrace(&trace);
  // The explicit length keeps the NUL, which has to be sent like any other byte.
  door::SerialPutString(std::string("hi\0\xFF", 4));
  EXPECT_EQ(pc.line.sent, std::string("hi\0\xFF", 4));
  EXPECT_EQ(WritesTo(trace, 0x3F8), (std::vector<uint8_t>{'h', 'i', 0, 0xFF}));
  EXPECT_EQ(WritesTo(trace, 0x3FC).size(), 4u) << "modem control before every byte";
  EXPECT_TRUE(pc.line.dtr && pc.line.rts);
}

// A way to end an XOFF pause: act schedules it for the given time, and carrier_after tells whether
// the caller is still there afterwards.
struct Releaser {
  const char* name;
  std::function<void(TestPc&, int64_t)> act;
  bool carrier_after;
};

TEST(SerialTransmit, XoffHoldsTheNextByteWithoutTimeLimit) {
  const Releaser releasers[] = {
      {"XON", [](TestPc& pc, int64_t at) { pc.line.Send("\x11", at); }, true},
      {"other byte", [](TestPc& pc, int64_t at) { pc.line.Send("k", at); }, true},
      {"hang-up", [](TestPc& pc, int64_t at) { pc.line.HangUp(at); }, false},
  };
  for (const Releaser& r : releasers) {
    TestPc pc(Com1());
    door::SerialOpen(1);
    pc.line.Send("\x13");
    // The XOFF must have been handled before the send starts, or the byte would leave without a
    // pause.
    ASSERT_TRUE(PollUntil(pc, [] { return SerialPort.XoffReceived; }));
    // Longer than the transmit time-out: the pause spends no budget.
    int64_t release = pc.clock.NowUs() + 200 * kSecond;
    r.act(pc, release);
    Trace trace;
    pc.m().ports.SetTrace(&trace);
    door::SerialPutByte('X');
    pc.m().ports.SetTrace(nullptr);
    EXPECT_GE(pc.clock.NowUs(), release) << r.name;
    EXPECT_LT(pc.clock.NowUs(), release + kSecond) << r.name;
    // The byte is written to the UART in all three cases; after a hang-up it just does not reach
    // the caller, as the next check shows.
    EXPECT_EQ(WritesTo(trace, 0x3F8), std::vector<uint8_t>{'X'}) << r.name;
    EXPECT_EQ(pc.line.sent, r.carrier_after ? "X" : "") << r.name;
    // The flag has to be clear just where the carrier remains; a hang-up ends the wait without an
    // XON, so its state is not checked there.
    EXPECT_FALSE(SerialPort.XoffReceived && r.carrier_after) << r.name;
    // An ordinary byte ends the pause and is input as well, so it must be in the ring; an XON is
    // swallowed.
    if (std::string(r.name) == "other byte") {
      EXPECT_EQ(DrainRing(), "k");
    } else {
      EXPECT_FALSE(door::SerialCharReady());
    }
  }
}

TEST(SerialTransmit, CtsLowDropsTheByteAfter2160Ticks) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  pc.line.cts = false;
  pc.m().uarts[0]->Pump();  // the machine's next pump: the UART sees CTS low
  Trace trace;
  pc.m().ports.SetTrace(&trace);
  uint16_t t0 = Ticks();
  int64_t us0 = pc.clock.NowUs();
  door::SerialPutByte('X');
  // 2160 ticks are 120 seconds counted at 18 ticks each. The 16-bit cast keeps the difference
  // right if the counter wraps in between.
  EXPECT_EQ(static_cast<uint16_t>(Ticks() - t0), 2160);
  int64_t spent = pc.clock.NowUs() - us0;
  // The wait starts somewhere inside a tick, so the first change may come almost at once and up to
  // one tick of real time can be missing.
  EXPECT_GT(spent, 2159 * kTickUs);
  EXPECT_LE(spent, 2160 * kTickUs + kTickUs / 10);  // about 118.7 s
  EXPECT_TRUE(WritesTo(trace, 0x3F8).empty());
  EXPECT_EQ(pc.line.sent, "");
  // The next byte has a budget of its own.
  pc.line.cts = true;
  door::SerialPutByte('Y');
  EXPECT_EQ(pc.line.sent, "Y");
}

// A line that takes no bytes at all, with CTS low for a stretch of time.
class StuckLine : public pc::LineBackend {
 public:
  explicit StuckLine(pc::Clock& c) : clock_(c) {}
  size_t Read(uint8_t*, size_t) override { return 0; }
  // Taking nothing keeps the transmitter full, so a second byte finds no room even with CTS high.
  size_t Write(const uint8_t*, size_t) override { return 0; }
  ModemInputs ReadModemInputs() override {
    // CTS is low from low_from up to, but not including, low_until. With both at 0 it is high,
    // which lets the first byte into the UART.
    return {clock_.NowUs() < low_from || clock_.NowUs() >= low_until, true};
  }
  // While CTS may be low, the moment it returns is announced as the line's next event.
  int64_t NextEventUs() const override { return clock_.NowUs() < low_until ? low_until : 0; }
  int64_t low_from = 0, low_until = 0;

 private:
  pc::Clock& clock_;
};

TEST(SerialTransmit, TransmitterWaitSpendsWhatTheCtsWaitLeft) {
  pc::VirtualClock clock(pc::VirtualClock::At(12, 0, 0));
  StuckLine line(clock);
  OneLinePc pc(clock, line);
  door::SerialPutByte('A');  // stays in the holding register: the line takes nothing
  line.low_from = clock.NowUs();
  // CTS comes back after 1000 ticks, which leaves 1160 for the transmitter that never empties. Two
  // separate budgets would add up to 3160 ticks instead of 2160.
  line.low_until = clock.NowUs() + 1000 * kTickUs;
  uint16_t t0 = Ticks();
  door::SerialPutByte('B');
  EXPECT_EQ(static_cast<uint16_t>(Ticks() - t0), 2160) << "one budget for both waits";
}

// --- Close, and a port that was never opened -----------------------------------

TEST(SerialClose, LeavesDtrOnAndPutsTheHardwareBack) {
  TestPc pc(Com1());
  // Read before the open, so the check after the close compares with what the driver found there.
  pc::FarPtr old = pc.m().cpu.GetVector(0x0C);
  door::SerialOpen(1);
  door::SerialClose();
  auto& uart = *pc.m().uarts[0];
  EXPECT_FALSE(SerialPort.IsOpen);
  // Many modems hang up when DTR drops, so the caller stays connected after the close; OUT2 off
  // cuts the UART from the interrupt line.
  EXPECT_EQ(uart.mcr() & 0x0B, 0x01) << "DTR on, RTS and OUT2 off";
  EXPECT_TRUE(pc.line.dtr);
  EXPECT_FALSE(pc.line.rts);
  EXPECT_EQ(uart.ier(), 0);
  EXPECT_EQ(uart.fcr(), 0);
  EXPECT_NE(pc.m().master.mask() & 0x10, 0);
  EXPECT_EQ(pc.m().cpu.GetVector(0x0C), old);

  // Nothing more arrives, nothing is sent, no carrier is reported.
  pc.line.Send("late");
  // The condition never holds, so this just lets a full second pass in which the late bytes could
  // arrive.
  PollUntil(
      pc, [] { return false; }, kSecond);
  EXPECT_FALSE(door::SerialCharReady());
  door::SerialPutString("bye");
  EXPECT_EQ(pc.line.sent, "");
  EXPECT_FALSE(door::SerialCarrier());
  Trace trace;
  pc.m().ports.SetTrace(&trace);
  // A second close must not write the saved hardware state again, as someone else may have set it
  // since.
  door::SerialClose();
  EXPECT_TRUE(trace.empty()) << "closing twice does nothing";
}

TEST(SerialClosedPort, OutOfRangePortsTouchNoHardware) {
  for (int16_t port : {int16_t{0}, int16_t{5}, int16_t{-1}}) {
    TestPc pc(Com1());
    PortSpy spy;
    // A refused port leaves the base at 0, so a driver call that went on regardless would touch
    // ports 0 to 7.
    pc.m().ports.Map(0, 8, &spy);  // where an unset base would point
    Trace trace;
    pc.m().ports.SetTrace(&trace);
    door::Caller.BaudRate = 2400;  // remote, yet no port
    door::Caller.ComPort = port;
    door::SerialOpen(port);
    int64_t t0 = pc.clock.NowUs();
    door::SerialSetLine(2400, 8, 0, 1);
    door::SerialSetSpeed(2400);
    door::SerialSetFormat(8, 0, 1);
    door::SerialSetFifo(14);
    door::SerialPutString("hello");
    EXPECT_FALSE(door::SerialCarrier());
    door::SerialClose();
    EXPECT_FALSE(SerialPort.IsOpen) << port;
    // Not even SerialPutString() may wait here: with no port there is nothing to time out on.
    EXPECT_EQ(pc.clock.NowUs(), t0) << "returns at once";
    EXPECT_EQ(pc.line.sent, "");
    EXPECT_TRUE(trace.empty()) << port;
    // The spy counts reads as well as writes, so a mere status poll at the unset base would show
    // too.
    EXPECT_EQ(spy.accesses, 0) << port;
  }
}

TEST(SerialState, ResetBringsBackTheInitialState) {
  TestPc pc(Com1());
  door::SerialOpen(1);
  // Set by hand so that the reset has a flag to clear; received bytes and an open port give it the
  // rest.
  SerialPort.XoffReceived = true;
  pc.line.Send("abc");
  ASSERT_TRUE(PollUntil(pc, door::SerialCharReady));
  door::ResetSerialState();
  EXPECT_FALSE(SerialPort.IsOpen);
  EXPECT_EQ(SerialPort.BasePort, 0);
  // Both kinds of flow control are on by default, so a reset has to set these two fields rather
  // than zero them.
  EXPECT_TRUE(SerialPort.CtsFlow);
  EXPECT_TRUE(SerialPort.XonXoff);
  EXPECT_FALSE(SerialPort.XoffReceived);
  EXPECT_FALSE(door::SerialCharReady());
}

}  // namespace
