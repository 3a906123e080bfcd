// The PC models the serial driver stands on: the port space, the 8259 pair and
// the 16550, each driven through its registers as program code would.
#include <gtest/gtest.h>

#include <vector>

#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

constexpr uint16_t kCom1 = 0x3F8;
constexpr int64_t kSecond = 1000000;

PcOptions Com1(int irq = 4) {
  PcOptions o;
  o.com1 = true;
  o.com1_irq = irq;
  return o;
}

uint8_t In(uint16_t port) {
  return pc::M().ports.In(port);
}
void Out(uint16_t port, uint8_t v) {
  pc::M().ports.Out(port, v);
}

// --- The port space -----------------------------------------------------------

TEST(Ports, UnmappedPortsReadFfAndIgnoreWrites) {
  TestPc pc;  // no UART on any COM port
  for (uint16_t port : {uint16_t{0x3F8}, uint16_t{0x3FE}, uint16_t{0x2F8}, uint16_t{0x300},
                        uint16_t{0x0000}, uint16_t{0xFFFF}}) {
    EXPECT_EQ(In(port), 0xFF) << std::hex << port;
    Out(port, 0x12);
    EXPECT_EQ(In(port), 0xFF) << std::hex << port;
  }
}

TEST(Ports, ComPortsAreMappedOnlyWhereALineIs) {
  TestPc pc(Com1());
  Out(kCom1 + 7, 0x5A);  // scratch register
  EXPECT_EQ(In(kCom1 + 7), 0x5A);
  EXPECT_EQ(In(0x2F8 + 7), 0xFF);
}

TEST(Ports, NothingAnswersAboveTheDecodedRange) {
  TestPc pc(Com1());
  Out(kCom1 + 7, 0x5A);
  // Not an alias of COM1 on the upper address lines, as a card decoding ten bits would be.
  for (uint16_t port : {uint16_t{kCom1 + 0x400 + 7}, uint16_t{0xFFFF}}) {
    Out(port, 0x11);
    EXPECT_EQ(In(port), 0xFF) << std::hex << port;
  }
  EXPECT_EQ(In(kCom1 + 7), 0x5A);
  pc::PortDevice* nobody = nullptr;
  EXPECT_THROW(pc.m().ports.Map(0x3FF, 2, nobody), std::out_of_range);
}

// A driver names a UART's register by its base and offset: the same access as by the
// port's number, wherever the base points.
TEST(Ports, AnAccessByBaseIsTheAccessToItsPort) {
  TestPc pc(Com1());
  pc::Ports& ports = pc.m().ports;
  std::vector<std::pair<uint16_t, uint8_t>> trace;
  ports.SetTrace(&trace);
  ports.Out(kCom1, 7, 0x5A);
  ports.Out(0x20, 1, 0xA5);   // the master's mask, by its controller's base
  ports.Out(0x2F8, 7, 0x33);  // no UART there
  ports.SetTrace(nullptr);
  EXPECT_EQ(trace, (std::vector<std::pair<uint16_t, uint8_t>>{
                       {kCom1 + 7, 0x5A}, {0x21, 0xA5}, {0x2FF, 0x33}}));
  const struct {
    uint16_t base;
    int offset;
    uint8_t want;
  } cases[] = {
      {kCom1, 7, 0x5A},      // the UART's scratch register
      {kCom1 + 1, 6, 0x5A},  // inside its range, not its base: decoded as a port
      {0x20, 1, 0xA5},
      {0x2F8, 7, 0xFF},
  };
  for (auto c : cases) {
    EXPECT_EQ(ports.In(c.base, c.offset), c.want) << std::hex << c.base << "+" << c.offset;
    EXPECT_EQ(In(static_cast<uint16_t>(c.base + c.offset)), c.want);
  }
  ports.Out(kCom1, 7, 0x66);
  EXPECT_EQ(ports.In(kCom1, 7), 0x66);

  // A device mapped over the UART's ports afterwards gets the accesses by base too.
  struct Spy : pc::PortDevice {
    uint8_t In(uint16_t port) override { return static_cast<uint8_t>(port); }
    void Out(uint16_t, uint8_t v) override { last = v; }
    uint8_t last = 0;
  } spy;
  ports.Map(kCom1, 8, &spy);
  EXPECT_EQ(ports.In(kCom1, 7), 0xFF & (kCom1 + 7));
  ports.Out(kCom1, 7, 0x77);
  EXPECT_EQ(spy.last, 0x77);
}

// --- 8259 -----------------------------------------------------------------------

TEST(Pic, MaskRegistersReadBackThroughTheirPorts) {
  TestPc pc;
  Out(0x21, 0xA5);
  Out(0xA1, 0x3C);
  EXPECT_EQ(In(0x21), 0xA5);
  EXPECT_EQ(In(0xA1), 0x3C);
  EXPECT_EQ(pc.m().master.mask(), 0xA5);
}

TEST(Pic, LowerLevelsWinAndMaskedOnesWait) {
  pc::Pic8259 pic(0x08, 0xFF);
  pic.SetLine(4, true);
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Pending(), -1) << "all masked";
  pic.Out(0x21, 0xE7);  // IRQ 3 and 4 open
  EXPECT_EQ(pic.Pending(), 3);
  pic.Out(0x21, 0xEF);  // 3 masked again
  EXPECT_EQ(pic.Pending(), 4);
  pic.SetLine(4, false);
  EXPECT_EQ(pic.Pending(), -1) << "a lowered line is no request";
}

TEST(Pic, InServiceBlocksEqualAndLowerUntilEoi) {
  pc::Pic8259 pic(0x08, 0x00);
  pic.SetLine(4, true);
  EXPECT_EQ(pic.Acknowledge(4), 0x0C);
  EXPECT_EQ(pic.in_service(), 0x10);
  pic.SetLine(5, true);
  EXPECT_EQ(pic.Pending(), -1) << "5 waits behind 4";
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Pending(), 3) << "3 may interrupt 4";
  EXPECT_EQ(pic.Acknowledge(3), 0x0B);

  // A non-specific EOI ends the highest level in service.
  pic.Out(0x20, 0x20);
  EXPECT_EQ(pic.in_service(), 0x10);
  pic.Out(0x20, 0x20);
  EXPECT_EQ(pic.in_service(), 0x00);
  EXPECT_EQ(pic.eoi_count(), 2);

  // A specific EOI names its level.
  pic.SetLine(3, false);
  pic.Acknowledge(4);
  pic.Acknowledge(5);
  pic.Out(0x20, 0x65);
  EXPECT_EQ(pic.in_service(), 0x10);
}

TEST(Pic, Ocw3ChoosesBetweenRequestAndInServiceRegisters) {
  pc::Pic8259 pic(0x70, 0x00);
  pic.SetLine(1, true);
  pic.SetLine(6, true);
  pic.Acknowledge(1);
  EXPECT_EQ(pic.In(0xA0), 0x42) << "requests by default";
  pic.Out(0xA0, 0x0B);
  EXPECT_EQ(pic.In(0xA0), 0x02);
  pic.Out(0xA0, 0x0A);
  EXPECT_EQ(pic.In(0xA0), 0x42);
  EXPECT_EQ(pic.Acknowledge(6), 0x76);
}

// --- 16550 registers --------------------------------------------------------------

class UartTest : public ::testing::Test {
 protected:
  UartTest() : pc(Com1()), uart(*pc.m().uarts[0]) {
    Out(0x21, 0xFF);  // nothing delivered: these tests read the registers themselves
  }
  TestPc pc;
  pc::Uart16550& uart;
};

TEST_F(UartTest, IirNamesReceivedDataAndTheFifoTimeout) {
  struct {
    uint8_t ier, fcr;
    size_t bytes;
    uint8_t iir;
  } const cases[] = {
      {0x00, 0x00, 1, 0x01},   // receive interrupt not enabled
      {0x01, 0x00, 0, 0x01},   // nothing there
      {0x01, 0x00, 1, 0x04},   // no FIFO: every byte is data available
      {0x01, 0xC1, 0, 0xC1},   // FIFO bits with nothing pending
      {0x01, 0xC1, 3, 0xCC},   // below the trigger: character time-out
      {0x01, 0xC1, 14, 0xC4},  // at the trigger
      {0x01, 0x81, 8, 0xC4},  {0x01, 0x81, 7, 0xCC}, {0x01, 0x01, 1, 0xC4},
  };
  for (auto c : cases) {
    Out(kCom1 + 2, 0x00);  // FIFO off: receiver emptied
    while (In(kCom1 + 5) & 0x01) In(kCom1);
    Out(kCom1 + 1, c.ier);
    Out(kCom1 + 2, c.fcr);
    pc.line.Send(std::string(c.bytes, 'x'));
    uart.Pump();
    EXPECT_EQ(In(kCom1 + 2), c.iir) << int{c.fcr} << " " << c.bytes;
    EXPECT_EQ(uart.InterruptLine(), false) << "OUT2 is off";
  }
}

TEST_F(UartTest, ReadingTheDataEndsTheRequest) {
  Out(kCom1 + 1, 0x01);
  Out(kCom1 + 2, 0xC1);
  pc.line.Send("abc");
  uart.Pump();
  EXPECT_EQ(In(kCom1 + 2), 0xCC);
  std::string got;
  while (In(kCom1 + 5) & 0x01) got += static_cast<char>(In(kCom1));
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(In(kCom1 + 2), 0xC1);
}

TEST_F(UartTest, LineStatusDataReadyAndTransmitterEmpty) {
  EXPECT_EQ(In(kCom1 + 5) & 0x21, 0x20) << "idle: holding register empty, no data";
  pc.line.Send("r");
  EXPECT_EQ(In(kCom1 + 5) & 0x01, 0x01);
  EXPECT_EQ(In(kCom1), 'r');
  EXPECT_EQ(In(kCom1 + 5) & 0x01, 0x00);

  pc.line.cts = false;  // the line takes nothing now
  Out(kCom1, 'A');
  EXPECT_EQ(In(kCom1 + 5) & 0x20, 0x00);
  EXPECT_EQ(pc.line.sent, "");
  pc.line.cts = true;
  EXPECT_EQ(In(kCom1 + 5) & 0x20, 0x20);
  EXPECT_EQ(pc.line.sent, "A");
}

TEST_F(UartTest, ModemStatusFollowsCtsAndCarrier) {
  EXPECT_EQ(In(kCom1 + 6) & 0x90, 0x90);
  pc.line.cts = false;
  uart.Pump();  // as the machine pumps
  uint8_t msr = In(kCom1 + 6);
  EXPECT_EQ(msr & 0x90, 0x80);
  EXPECT_EQ(msr & 0x01, 0x01) << "CTS changed";
  EXPECT_EQ(In(kCom1 + 6) & 0x0F, 0x00) << "deltas clear when read";
  pc.line.cts = true;
  pc.line.HangUp();
  uart.Pump();
  msr = In(kCom1 + 6);
  EXPECT_EQ(msr & 0x80, 0x00);
  EXPECT_EQ(msr & 0x08, 0x08) << "DCD changed";
}

// The UART keeps what the line last answered: it asks after its own calls into the
// line and at each pump, never for a read of the modem status.
TEST_F(UartTest, ModemStatusShowsWhatTheLineLastAnswered) {
  EXPECT_EQ(In(kCom1 + 6) & 0x90, 0x90);
  int reads = pc.line.modem_reads;
  pc.line.cts = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(In(kCom1 + 6) & 0x90, 0x90);
  EXPECT_EQ(pc.line.modem_reads, reads) << "reading the register asks the line nothing";
  uart.Pump();
  EXPECT_EQ(In(kCom1 + 6) & 0x91, 0x81) << "the change, and its delta";
  pc.line.cts = true;
  Out(kCom1 + 4, 0x0B);  // modem control: a call into the line
  EXPECT_EQ(In(kCom1 + 6) & 0x90, 0x90);
  pc.line.HangUp();
  Out(kCom1, 'x');  // a byte sent: another
  EXPECT_EQ(In(kCom1 + 6) & 0x88, 0x08) << "carrier gone, and its delta";
}

// As on the chip, a delta bit records a change even when the input went back before
// the register was read.
TEST_F(UartTest, AChangeUndoneBeforeTheReadStillShowsItsDelta) {
  (void)In(kCom1 + 6);  // deltas of the start read away
  pc.line.cts = false;
  uart.Pump();
  pc.line.cts = true;
  uart.Pump();
  EXPECT_EQ(In(kCom1 + 6) & 0x19, 0x11) << "CTS on again, and its delta";
  EXPECT_EQ(In(kCom1 + 6) & 0x0F, 0x00);
}

TEST_F(UartTest, DivisorLatchAndLineFormatReachTheLine) {
  Out(kCom1 + 3, 0x80);
  Out(kCom1, 0x30);
  Out(kCom1 + 1, 0x00);
  EXPECT_EQ(In(kCom1), 0x30);
  EXPECT_EQ(In(kCom1 + 1), 0x00);
  Out(kCom1 + 3, 0x1A);  // 7 data bits, even parity, 1 stop bit; latch closed
  EXPECT_EQ(uart.divisor(), 48);
  EXPECT_EQ(pc.line.bps, 2400u);
  EXPECT_EQ(pc.line.data_bits, 7);
  EXPECT_EQ(pc.line.parity, pc::Parity::kEven);
  EXPECT_EQ(pc.line.stop_bits, 1);
  Out(kCom1 + 1, 0x05);  // interrupt enable again, not the divisor
  EXPECT_EQ(uart.ier(), 0x05);
  EXPECT_EQ(uart.divisor(), 48);
}

TEST_F(UartTest, ModemControlDrivesDtrAndRts) {
  Out(kCom1 + 4, 0x0B);
  EXPECT_TRUE(pc.line.dtr);
  EXPECT_TRUE(pc.line.rts);
  Out(kCom1 + 4, 0x01);
  EXPECT_TRUE(pc.line.dtr);
  EXPECT_FALSE(pc.line.rts);
}

TEST_F(UartTest, HeldOutputReachesTheLineInOrderBeforeAnythingElse) {
  pc.line.credit = 3;
  Out(kCom1 + 4, 0x0B);
  for (char c : std::string("abc")) Out(kCom1, static_cast<uint8_t>(c));
  EXPECT_EQ(pc.line.sent, "") << "held within the line's credit";
  EXPECT_EQ(In(kCom1 + 5) & 0x60, 0x60) << "the holding register is empty at once";
  Out(kCom1, 'd');  // the credit is used up: the held bytes go, then fresh credit
  EXPECT_EQ(pc.line.sent, "abc");
  Out(kCom1 + 4, 0x0A);  // DTR drops: what went before reaches the line first
  EXPECT_EQ(pc.line.sent, "abcd");
  EXPECT_FALSE(pc.line.dtr);
  Out(kCom1, 'e');
  Out(kCom1 + 3, 0x1A);  // a new format: the old one's bytes first
  EXPECT_EQ(pc.line.sent, "abcde");
  Out(kCom1, 'f');
  pc.m().DelayUs(10);  // the machine waits: its lines are flushed
  EXPECT_EQ(pc.line.sent, "abcdef");
  pc.line.credit = 0;
  Out(kCom1, 'g');  // no credit: straight through
  EXPECT_EQ(pc.line.sent, "abcdefg");
}

// Held output takes a write to offset 0 only where it is the holding register's and
// has nothing more to do: with the divisor latch open it is the divisor's, and with the
// transmitter's interrupt on each write still raises it.
TEST_F(UartTest, HeldOutputLeavesTheLatchAndTheTransmitterInterruptAlone) {
  pc.line.credit = 10;
  Out(kCom1, 'a');
  Out(kCom1 + 3, 0x83);
  Out(kCom1, 0x30);
  Out(kCom1 + 1, 0x00);
  Out(kCom1 + 3, 0x03);
  EXPECT_EQ(uart.divisor(), 48);
  Out(kCom1, 'b');
  Out(kCom1 + 1, 0x02);  // transmitter empty interrupt
  EXPECT_EQ(In(kCom1 + 2), 0x02) << "empty at once";
  for (char c : std::string("cd")) {
    Out(kCom1, static_cast<uint8_t>(c));
    EXPECT_EQ(In(kCom1 + 2), 0x02) << c;
    EXPECT_EQ(In(kCom1 + 2), 0x01) << "read, it is gone";
  }
  pc.m().DelayUs(10);
  EXPECT_EQ(pc.line.sent, "abcd");
}

// --- The interrupt path through the machine -------------------------------------

class UartInterruptTest : public ::testing::Test {
 protected:
  UartInterruptTest() : pc(Com1()) {
    pc::Cpu& cpu = pc.m().cpu;
    cpu.SetVector(0x0C, cpu.RegisterHandler("test.com1", [this] { Handler(); }));
    Out(0x21, In(0x21) & 0xEF);
    Out(kCom1 + 1, 0x01);
  }
  void Handler() {
    ++runs;
    if_inside = pc.m().cpu.InterruptsEnabled();
    while (In(kCom1 + 5) & 0x01) got += static_cast<char>(In(kCom1));
    if (eoi) Out(0x20, 0x20);
  }
  void Poll(int64_t us = kSecond) {
    int64_t end = pc.clock.NowUs() + us;
    while (pc.clock.NowUs() < end) pc.m().mem.PeekW(0x40, 0x6C);
  }
  TestPc pc;
  int runs = 0;
  bool if_inside = true;
  bool eoi = true;
  std::string got;
};

TEST_F(UartInterruptTest, Out2GatesTheLine) {
  pc.line.Send("a");
  Poll();
  EXPECT_EQ(runs, 0) << "OUT2 off";
  EXPECT_FALSE(pc.m().uarts[0]->InterruptLine());
  Out(kCom1 + 4, 0x08);
  Poll();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(got, "a");
  EXPECT_FALSE(if_inside) << "the processor clears IF on entry";
  EXPECT_TRUE(pc.m().cpu.InterruptsEnabled());
}

TEST_F(UartInterruptTest, WithoutEoiTheLevelStaysInService) {
  Out(kCom1 + 4, 0x08);
  eoi = false;
  pc.line.Send("a");
  Poll();
  EXPECT_EQ(runs, 1);
  pc.line.Send("b");
  Poll();
  EXPECT_EQ(runs, 1) << "blocked by its own in-service bit";
  EXPECT_EQ(pc.m().master.in_service(), 0x10);
  Out(0x20, 0x20);
  eoi = true;
  Poll();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(got, "ab");
}

TEST(UartSlaveIrq, SlaveRequestsCascadeThroughIrq2) {
  TestPc pc(Com1(11));
  int runs = 0;
  pc::Cpu& cpu = pc.m().cpu;
  cpu.SetVector(0x73, cpu.RegisterHandler("test.irq11", [&] {
    ++runs;
    while (In(kCom1 + 5) & 0x01) In(kCom1);
    EXPECT_EQ(pc.m().master.in_service(), 0x04) << "cascade level in service";
    EXPECT_EQ(pc.m().slave.in_service(), 0x08);
    Out(0xA0, 0x20);
    Out(0x20, 0x20);
  }));
  Out(0xA1, In(0xA1) & 0xF7);
  Out(kCom1 + 1, 0x01);
  Out(kCom1 + 4, 0x08);
  pc.line.Send("z");
  int64_t end = pc.clock.NowUs() + kSecond;
  while (pc.clock.NowUs() < end) pc.m().mem.PeekW(0x40, 0x6C);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(pc.m().master.in_service(), 0);
  EXPECT_EQ(pc.m().slave.in_service(), 0);
}

}  // namespace
