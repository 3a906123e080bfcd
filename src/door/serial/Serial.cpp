#include "door/serial/Serial.h"

#include "door/base/CallerRecord.h"
#include "door/base/Module.h"
#include "pc/Machine.h"

namespace door {

SerialPortState SerialPort;
RxRingState RxRing;
SerialHoldProc SerialHoldHook = nullptr;
ProbeWriteProc ProbeWriteHook = nullptr;

namespace {

// The chip's registers, as offsets from BasePort, and their bits.
namespace uart = pc::uart;
constexpr uint8_t kMcrOn = uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2;

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint16_t kRingSize = 1024;

// Several to every byte sent: always inline.
[[gnu::always_inline]] inline uint8_t In(uint16_t offset) {
  return pc::M().ports.In(static_cast<uint16_t>(SerialPort.BasePort + offset));
}
[[gnu::always_inline]] inline void Out(uint16_t offset, uint8_t v) {
  pc::M().ports.Out(static_cast<uint16_t>(SerialPort.BasePort + offset), v);
}

uint16_t Ticks() {
  return pc::M().mem.PeekW(pc::bda::kSegment, pc::bda::kTimerTicks);
}

// While the door ends, all bytes together may wait this long for the line; then
// whatever it cannot take at once is dropped.
constexpr int kEndingTicks = 9;  // about half a second
// A hold this old when the end comes is the caller's doing: nothing more waits for it.
constexpr uint16_t kStuckTicks = 2;

// The transmit budget, counted in ticks of the clock, not in passes: a wait that
// sleeps a second spends a second. It starts at the first wait, so a byte that need
// not wait reads no clock.
struct TickBudget {
  bool started = false;
  uint16_t noted = 0;
  int left = TxTimeoutTicks;
  explicit TickBudget(int ticks = TxTimeoutTicks) : left(ticks) {}
  // False once the budget is used up.
  bool Spend() {
    if (left <= 0) return false;
    uint16_t now = Ticks();
    if (!started) {
      started = true;
      noted = now;
    } else if (now != noted) {
      auto passed = static_cast<uint16_t>(now - noted);
      // The tick count starts again at midnight: that step counts as one tick.
      if (passed > 0x8000) passed = 1;
      noted = now;
      left -= passed;
      if (left <= 0) return false;
    }
    return true;
  }
};

// The state of the line's hold, kept across bytes: a byte that times out does not
// end it, only a byte that goes does.
struct HoldState {
  bool held = false;
  uint16_t since = 0;      // tick at which the hold began
  uint16_t served_at = 0;  // tick of the last call of the hook
  bool dropping = false;
  TickBudget ending{kEndingTicks};
};
HoldState Hold;

bool Ending() {
  return Hold.dropping || pc::M().rt.ending();
}

// One pass of a wait for the line; false when the byte is to be dropped. `budget`
// is the byte's own, null for the XOFF pause, which has none.
bool WaitPass(TickBudget* budget) {
  if (Ending()) {
    // The end may come from inside a wait for a key, which lets the machine sleep to
    // the next whole second: the end's waits are counted in ticks.
    pc::M().SetIdleToWholeSecond(false);
    if (Hold.held && static_cast<uint16_t>(Ticks() - Hold.since) >= kStuckTicks) return false;
    return Hold.ending.Spend();
  }
  if (budget && !budget->Spend()) return false;
  bool fresh = !Hold.held;
  uint16_t now = Ticks();
  if (fresh) Hold.since = now;
  if (fresh || now != Hold.served_at) {
    Hold.held = true;
    Hold.served_at = now;
    if (SerialHoldHook) SerialHoldHook(fresh);
  }
  return true;
}

}  // namespace

void SerialDropHeldOutput() {
  Hold.dropping = true;
}

void ResetSerialState() {
  Hold = HoldState{};
  SerialHoldHook = nullptr;
  ProbeWriteHook = nullptr;
  SerialPort = SerialPortState{};
  RxRing = RxRingState{};
}
const ModuleReset kReset(&ResetSerialState);

void SerialOpen(int16_t port) {
  if (SerialPort.IsOpen || port < 1 || port > 4) return;
  int irq = Caller.NonstandardIrq;
  if (irq < 0 || irq > 15) irq = 0;  // no such line: the port's own
  SerialPort.OnSlavePic = irq > 7;
  SerialPort.PicBase = SerialPort.OnSlavePic ? pc::pic::kSlaveCommand : pc::pic::kMasterCommand;
  SerialPort.BasePort = pc::kComBase[port - 1];
  if (irq == 0) irq = pc::kComIrq[port - 1];
  // IRQs 0-7 are vectors 08h-0Fh, IRQs 8-15 vectors 70h-77h.
  SerialPort.IrqMask = static_cast<uint8_t>(1 << (irq % 8));
  SerialPort.IntVector = static_cast<uint8_t>(irq <= 7 ? irq + 8 : irq + 0x68);
  pc::Machine& m = pc::M();
  (void)In(uart::kRbrThr);
  (void)In(uart::kIirFcr);
  m.cpu.Cli();
  SerialPort.SavedVector = m.cpu.GetVector(SerialPort.IntVector);
  m.cpu.SetVector(SerialPort.IntVector,
                  m.cpu.RegisterHandler("serial.interrupt", &SerialInterrupt));
  RxRing.RxHead = 0;
  RxRing.RxTail = 0;
  Out(uart::kMcr, In(uart::kMcr) | kMcrOn);
  Out(uart::kIer, uart::kIerRxData);
  uint16_t mask_port = static_cast<uint16_t>(SerialPort.PicBase + 1);
  m.ports.Out(mask_port, m.ports.In(mask_port) & static_cast<uint8_t>(~SerialPort.IrqMask));
  m.cpu.Sti();
  SerialSetFifo(14);
  SerialPort.IsOpen = true;
  // A UART answers with what was written; an empty port reads all ones.
  m.call_facts().line_open = In(uart::kIer) == uart::kIerRxData;
  m.ReportCallFacts();
}

void SerialClose() {
  if (!SerialPort.IsOpen) return;
  SerialPort.IsOpen = false;
  pc::Machine& m = pc::M();
  SerialSetFifo(0);
  m.cpu.Cli();
  uint16_t mask_port = static_cast<uint16_t>(SerialPort.PicBase + 1);
  m.ports.Out(mask_port, m.ports.In(mask_port) | SerialPort.IrqMask);
  Out(uart::kIer, 0x00);
  Out(uart::kMcr, In(uart::kMcr) & static_cast<uint8_t>(~uart::kMcrOut2));
  m.cpu.SetVector(SerialPort.IntVector, SerialPort.SavedVector);
  m.cpu.Sti();
  // DTR stays on: the modem keeps the call for the BBS.
  Out(uart::kMcr, In(uart::kMcr) & static_cast<uint8_t>(~uart::kMcrRts));
  m.call_facts().line_open = false;
  m.ReportCallFacts();
}

void SerialSetSpeed(int32_t speed) {
  if (speed <= 0 || SerialPort.BasePort == 0) return;
  // Above 115200 the quotient would be 0, which the chip cannot divide by:
  // run at its fastest instead.
  int32_t divisor = static_cast<int32_t>(uart::kClockHz) / speed;
  if (divisor < 1) divisor = 1;
  pc::Machine& m = pc::M();
  m.cpu.Cli();
  uint8_t lcr = In(uart::kLcr);
  Out(uart::kLcr, lcr | uart::kLcrDlab);
  Out(uart::kRbrThr, static_cast<uint8_t>(divisor));
  Out(uart::kIer, static_cast<uint8_t>(divisor >> 8));
  Out(uart::kLcr, lcr);
  m.cpu.Sti();
}

void SerialSetFormat(int16_t data_bits, int16_t parity, int16_t stop_bits) {
  if (data_bits < 5 || data_bits > 8 || parity < 0 || parity > 2 || stop_bits < 1 ||
      stop_bits > 2 || SerialPort.BasePort == 0)
    return;
  auto lcr = static_cast<uint8_t>(data_bits - 5);
  if (stop_bits == 2) lcr |= uart::kLcrTwoStopBits;
  if (parity == 1) lcr |= uart::kLcrParity | uart::kLcrEvenParity;
  if (parity == 2) lcr |= uart::kLcrParity;
  pc::Machine& m = pc::M();
  m.cpu.Cli();
  Out(uart::kLcr, lcr);
  m.cpu.Sti();
}

void SerialSetLine(int32_t speed, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  if (!SerialPort.IsOpen) return;
  SerialSetSpeed(speed);
  SerialSetFormat(data_bits, parity, stop_bits);
}

void SerialSetFifo(int16_t trigger) {
  if (SerialPort.BasePort == 0) return;
  uint8_t fcr = 0x00;  // FIFOs off
  switch (trigger) {
    case 1:
      fcr = uart::kFcrEnable | uart::kFcrTrigger1;
      break;
    case 4:
      fcr = uart::kFcrEnable | uart::kFcrTrigger4;
      break;
    case 8:
      fcr = uart::kFcrEnable | uart::kFcrTrigger8;
      break;
    case 14:
      fcr = uart::kFcrEnable | uart::kFcrTrigger14;
      break;
    default:
      break;
  }
  Out(uart::kIirFcr, fcr);
}

bool SerialCharReady() {
  return RxRing.RxHead != RxRing.RxTail;
}

bool SerialCarrier() {
  if (!SerialPort.IsOpen) return false;
  return In(uart::kMsr) & uart::kMsrDcd;
}

int16_t SerialGetByte() {
  uint16_t head = RxRing.RxHead;
  if (head == RxRing.RxTail) return -1;
  uint8_t b = RxRing.RxBuffer[head];
  RxRing.RxHead = static_cast<uint16_t>((head + 1) % kRingSize);
  return b;
}

namespace {

// The byte into the holding register, with interrupts disabled around the write.
[[gnu::always_inline]] inline void Send(pc::Machine& m, uint16_t base, uint8_t b) {
  m.cpu.Cli();
  m.ports.Out(base, uart::kRbrThr, b);
  m.cpu.Sti();
  Hold.held = false;
}

// Where a byte's send stopped on a condition that did not hold at once.
enum class Stop { kCts, kXoff, kTransmitter };

// The rest of the byte's waits, from the condition that stopped it: the port accesses
// go on as the loops of the send would make them. False when the byte is dropped.
[[gnu::noinline]] bool WaitToSend(uint16_t base, Stop from) {
  pc::Ports& ports = pc::M().ports;
  auto in = [&](int offset) { return ports.In(base, offset); };
  TickBudget budget;
  if (from == Stop::kCts) {
    do {
      if (!WaitPass(&budget)) return false;
    } while (!(in(uart::kMsr)&uart::kMsrCts));
    from = Stop::kXoff;
  }
  if (from == Stop::kXoff) {
    // No tick limit of its own: the caller's XON or any other byte ends it, or the
    // carrier going; the caller's limits and the sysop's keys go on meanwhile.
    while (SerialPort.XonXoff && SerialPort.XoffReceived && (in(uart::kMsr)&uart::kMsrDcd))
      if (!WaitPass(nullptr)) return false;
    if (in(uart::kLsr)&uart::kLsrThre) return true;
  }
  do {
    if (!WaitPass(&budget)) return false;
  } while (!(in(uart::kLsr)&uart::kLsrThre));
  return true;
}

// One byte to the transmitter through the UART's registers, as SerialPutByte sends
// it. Inline in the loop of a string: what a byte that need not wait costs is the
// registers' own work. True when the byte waited: the door's limits and the sysop's
// keys were served meanwhile, and the port may have been closed.
[[gnu::always_inline]] inline bool PutByte(uint8_t b) {
  pc::Machine& m = pc::M();
  pc::Ports& ports = m.ports;
  const uint16_t base = SerialPort.BasePort;
  auto in = [&](int offset) { return ports.In(base, offset); };
  ports.Out(base, uart::kMcr, in(uart::kMcr) | kMcrOn);
  Stop stop;
  if (SerialPort.CtsFlow && !(in(uart::kMsr)&uart::kMsrCts)) {
    stop = Stop::kCts;
  } else if (SerialPort.XoffReceived && SerialPort.XonXoff) {
    stop = Stop::kXoff;
  } else if (!(in(uart::kLsr)&uart::kLsrThre)) {
    stop = Stop::kTransmitter;
  } else {
    Send(m, base, b);
    return false;
  }
  if (WaitToSend(base, stop)) Send(m, base, b);
  return true;
}

}  // namespace

void SerialPutByte(uint8_t b) {
  if (!SerialPort.IsOpen) return;
  PutByte(b);
}

void SerialPutString(const std::string& s) {
  if (!SerialPort.IsOpen) return;
  for (char c : s)
    if (PutByte(static_cast<uint8_t>(c)) && !SerialPort.IsOpen) return;
}

void SerialInterrupt() {
  if ((In(uart::kIirFcr) & uart::kIirCauseMask) == uart::kIirRxData) {
    // A line may refill the FIFO as fast as it is read, as no modem can: one FIFO's
    // worth a call, as the chip holds. The rest raises the interrupt anew, and the
    // main line runs between a few of them.
    int take = uart::kFifoSize;
    do {
      uint8_t b = In(uart::kRbrThr);
      if (SerialPort.XonXoff && b == kXoff) {
        SerialPort.XoffReceived = true;
      } else if (SerialPort.XonXoff && b == kXon) {
        SerialPort.XoffReceived = false;
      } else {
        SerialPort.XoffReceived = false;
        uint16_t tail = RxRing.RxTail;
        uint16_t next = static_cast<uint16_t>((tail + 1) % kRingSize);
        // A full ring keeps its unread bytes; the new one is lost.
        if (next != RxRing.RxHead) {
          RxRing.RxBuffer[tail] = b;
          RxRing.RxTail = next;
        }
      }
    } while (--take > 0 && (In(uart::kLsr) & uart::kLsrDataReady));
  }
  pc::Machine& m = pc::M();
  if (SerialPort.OnSlavePic) m.ports.Out(pc::pic::kSlaveCommand, pc::pic::kNonSpecificEoi);
  m.ports.Out(pc::pic::kMasterCommand, pc::pic::kNonSpecificEoi);
}

}  // namespace door
