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

// Register offsets from BasePort.
constexpr uint16_t kData = 0;  // receive buffer / transmit holding; divisor low with the latch open
constexpr uint16_t kIer = 1;   // interrupt enable; divisor high with the latch open
constexpr uint16_t kIir = 2;   // interrupt identification (read) / FIFO control (write)
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;

constexpr uint8_t kIerRxData = 0x01;
constexpr uint8_t kIirRxData = 0x04;  // also the 16550's character time-out, 0Ch
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrOn = kMcrDtr | kMcrRts | kMcrOut2;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDcd = 0x80;

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kEoi = 0x20;
constexpr uint16_t kMasterPic = 0x20;
constexpr uint16_t kSlavePic = 0xA0;
constexpr uint16_t kRingSize = 1024;
constexpr int kFifoSize = 16;

constexpr uint16_t kBase[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t kVector[4] = {0x0C, 0x0B, 0x0C, 0x0B};
constexpr uint8_t kMask[4] = {0x10, 0x08, 0x10, 0x08};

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
  SerialPort.PicBase = SerialPort.OnSlavePic ? kSlavePic : kMasterPic;
  SerialPort.BasePort = kBase[port - 1];
  if (irq > 0) {
    SerialPort.IrqMask = static_cast<uint8_t>(1 << (irq % 8));
    SerialPort.IntVector = static_cast<uint8_t>(irq <= 7 ? irq + 8 : irq + 0x68);
  } else {
    SerialPort.IntVector = kVector[port - 1];
    SerialPort.IrqMask = kMask[port - 1];
  }
  pc::Machine& m = pc::M();
  (void)In(kData);
  (void)In(kIir);
  m.cpu.Cli();
  SerialPort.SavedVector = m.cpu.GetVector(SerialPort.IntVector);
  m.cpu.SetVector(SerialPort.IntVector,
                  m.cpu.RegisterHandler("serial.interrupt", &SerialInterrupt));
  RxRing.RxHead = 0;
  RxRing.RxTail = 0;
  Out(kMcr, In(kMcr) | kMcrOn);
  Out(kIer, kIerRxData);
  uint16_t mask_port = static_cast<uint16_t>(SerialPort.PicBase + 1);
  m.ports.Out(mask_port, m.ports.In(mask_port) & static_cast<uint8_t>(~SerialPort.IrqMask));
  m.cpu.Sti();
  SerialSetFifo(14);
  SerialPort.IsOpen = true;
}

void SerialClose() {
  if (!SerialPort.IsOpen) return;
  SerialPort.IsOpen = false;
  pc::Machine& m = pc::M();
  SerialSetFifo(0);
  m.cpu.Cli();
  uint16_t mask_port = static_cast<uint16_t>(SerialPort.PicBase + 1);
  m.ports.Out(mask_port, m.ports.In(mask_port) | SerialPort.IrqMask);
  Out(kIer, 0x00);
  Out(kMcr, In(kMcr) & 0xF7);
  m.cpu.SetVector(SerialPort.IntVector, SerialPort.SavedVector);
  m.cpu.Sti();
  // DTR stays on: the modem keeps the call for the BBS.
  Out(kMcr, In(kMcr) & 0xFD);
}

void SerialSetSpeed(int32_t speed) {
  if (speed <= 0 || SerialPort.BasePort == 0) return;
  // Above 115200 the quotient would be 0, which the chip cannot divide by:
  // run at its fastest instead.
  int32_t divisor = 115200 / speed;
  if (divisor < 1) divisor = 1;
  pc::Machine& m = pc::M();
  m.cpu.Cli();
  uint8_t lcr = In(kLcr);
  Out(kLcr, lcr | kLcrDlab);
  Out(kData, static_cast<uint8_t>(divisor));
  Out(kIer, static_cast<uint8_t>(divisor >> 8));
  Out(kLcr, lcr);
  m.cpu.Sti();
}

void SerialSetFormat(int16_t data_bits, int16_t parity, int16_t stop_bits) {
  if (data_bits < 5 || data_bits > 8 || parity < 0 || parity > 2 || stop_bits < 1 ||
      stop_bits > 2 || SerialPort.BasePort == 0)
    return;
  uint8_t lcr = static_cast<uint8_t>(data_bits - 5);
  if (stop_bits == 2) lcr |= 0x04;
  if (parity == 1) lcr |= 0x18;
  if (parity == 2) lcr |= 0x08;
  pc::Machine& m = pc::M();
  m.cpu.Cli();
  Out(kLcr, lcr);
  m.cpu.Sti();
}

void SerialSetLine(int32_t speed, int16_t data_bits, int16_t parity, int16_t stop_bits) {
  if (!SerialPort.IsOpen) return;
  SerialSetSpeed(speed);
  SerialSetFormat(data_bits, parity, stop_bits);
}

void SerialSetFifo(int16_t trigger) {
  if (SerialPort.BasePort == 0) return;
  uint8_t fcr = 0x00;
  switch (trigger) {
    case 1:
      fcr = 0x01;
      break;
    case 4:
      fcr = 0x41;
      break;
    case 8:
      fcr = 0x81;
      break;
    case 14:
      fcr = 0xC1;
      break;
    default:
      break;
  }
  Out(kIir, fcr);
}

bool SerialCharReady() {
  return RxRing.RxHead != RxRing.RxTail;
}

bool SerialCarrier() {
  if (!SerialPort.IsOpen) return false;
  return In(kMsr) & kMsrDcd;
}

int16_t SerialGetByte() {
  uint16_t head = RxRing.RxHead;
  if (head == RxRing.RxTail) return -1;
  uint8_t b = RxRing.RxBuffer[head];
  RxRing.RxHead = static_cast<uint16_t>((head + 1) % kRingSize);
  return b;
}

void SerialPutByte(uint8_t b) {
  if (!SerialPort.IsOpen) return;
  // The machine and the port stay put while a byte goes: looked up once, not at
  // each of the byte's register accesses.
  pc::Machine& m = pc::M();
  pc::Ports& ports = m.ports;
  const uint16_t base = SerialPort.BasePort;
  auto in = [&](uint16_t offset) { return ports.In(static_cast<uint16_t>(base + offset)); };
  TickBudget budget;
  ports.Out(static_cast<uint16_t>(base + kMcr), in(kMcr) | kMcrOn);
  if (SerialPort.CtsFlow) {
    while (!(in(kMsr)&kMsrCts))
      if (!WaitPass(&budget)) return;
  }
  if (SerialPort.XonXoff) {
    // No tick limit of its own: the caller's XON or any other byte ends it, or the
    // carrier going; the caller's limits and the sysop's keys go on meanwhile.
    while (SerialPort.XoffReceived && (in(kMsr)&kMsrDcd))
      if (!WaitPass(nullptr)) return;
  }
  while (!(in(kLsr)&kLsrThre))
    if (!WaitPass(&budget)) return;
  m.cpu.Cli();
  ports.Out(static_cast<uint16_t>(base + kData), b);
  m.cpu.Sti();
  Hold.held = false;
}

void SerialPutString(const std::string& s) {
  for (char c : s) SerialPutByte(static_cast<uint8_t>(c));
}

void SerialInterrupt() {
  if ((In(kIir) & 0x07) == kIirRxData) {
    // A line may refill the FIFO as fast as it is read, as no modem can: one FIFO's
    // worth a call, as the chip holds. The rest raises the interrupt anew, and the
    // main line runs between a few of them.
    int take = kFifoSize;
    do {
      uint8_t b = In(kData);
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
    } while (--take > 0 && (In(kLsr) & kLsrDataReady));
  }
  pc::Machine& m = pc::M();
  if (SerialPort.OnSlavePic) m.ports.Out(kSlavePic, kEoi);
  m.ports.Out(kMasterPic, kEoi);
}

}  // namespace door
