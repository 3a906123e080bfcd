// One COM port's 16550A: registers as offsets from a base the bus maps, a 16-byte
// receive FIFO with its trigger level, and one interrupt line that OUT2 gates.
// Its far side is a LineBackend; it knows nothing of sockets or ttys.
#pragma once

#include <array>
#include <cstdint>

#include "pc/Bus.h"
#include "pc/HostInterfaces.h"

namespace pc {

class Ports;

namespace uart {
// Register offsets.
constexpr int kRbrThr = 0;  // receive buffer / transmit holding; divisor low with DLAB
constexpr int kIer = 1;     // interrupt enable; divisor high with DLAB
constexpr int kIirFcr = 2;  // interrupt identification (read) / FIFO control (write)
constexpr int kLcr = 3;
constexpr int kMcr = 4;
constexpr int kLsr = 5;
constexpr int kMsr = 6;
constexpr int kScr = 7;

constexpr uint8_t kIerRxData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;

constexpr uint8_t kIirNone = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirRxData = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirCharTimeout = 0x0C;
constexpr uint8_t kIirFifosOn = 0xC0;
// The cause without the 16550's time-out bit: a character time-out (0Ch) reads as
// received data (04h), as a driver for the 8250 sees it.
constexpr uint8_t kIirCauseMask = 0x07;

constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearRx = 0x02;
constexpr uint8_t kFcrClearTx = 0x04;
// The receive FIFO's trigger level, bits 6-7: 1, 4, 8 or 14 bytes.
constexpr uint8_t kFcrTrigger1 = 0x00;
constexpr uint8_t kFcrTrigger4 = 0x40;
constexpr uint8_t kFcrTrigger8 = 0x80;
constexpr uint8_t kFcrTrigger14 = 0xC0;

constexpr uint8_t kLcrWordLength = 0x03;  // data bits - 5
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParity = 0x08;
constexpr uint8_t kLcrEvenParity = 0x10;
constexpr uint8_t kLcrDlab = 0x80;

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;

constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;

constexpr uint8_t kMsrDcts = 0x01;
constexpr uint8_t kMsrDdcd = 0x08;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrDcd = 0x80;

constexpr uint32_t kClockHz = 115200;  // 1.8432 MHz / 16
constexpr int kFifoSize = 16;
}  // namespace uart

class Uart16550 {
 public:
  Uart16550(uint16_t base, LineBackend* backend, Bus* bus = nullptr)
      : base_(base), backend_(backend), bus_(bus) {
    RefreshModemInputs();
  }

  // Maps the eight registers at the base.
  void MapInto(Ports& ports);

  // A register access from the bus, `reg` being the offset from the base. A driver
  // touches modem control, modem status, line status and the holding register for
  // every byte it sends: those answer here, inline, and leave only when the access
  // changes something beyond the registers.
  uint8_t In(int reg) {
    switch (reg) {
      case uart::kMcr:
        return mcr_;
      case uart::kLsr:
        if ((rx_count_ == 0 && !ReceiveInterruptOn()) || thr_full_) [[unlikely]]
          return ReadLsr();
        return static_cast<uint8_t>((rx_count_ > 0 ? uart::kLsrDataReady : 0) | uart::kLsrThre |
                                    uart::kLsrTemt);
      case uart::kMsr: {
        uint8_t v = msr_last_ | msr_delta_;
        msr_delta_ = 0;
        return v;
      }
      default:
        return Read(reg);
    }
  }
  void Out(int reg, uint8_t value) {
    // Credit is there only while a write has nothing else to do: the holding register
    // is empty, the divisor latch closed, the transmitter's interrupt off.
    if (reg == uart::kRbrThr && tx_credit_ > 0) {
      // The line gave credit: the byte is held for it at once, the register stays empty.
      tx_hold_[tx_len_++] = value;
      --tx_credit_;
      Busy();
      return;
    }
    // Raised again before every byte sent: mostly no change.
    if (reg == uart::kMcr && (value & kMcrBits) == mcr_) return;
    Write(reg, value);
  }

  // The pending interrupt source of highest priority, as the identification register
  // names it (without the FIFO bits): kIirNone when none is pending.
  uint8_t Identification() const {
    if (ier_ & uart::kIerRxData) {
      if (rx_count_ >= rx_trigger()) return uart::kIirRxData;
      if (rx_count_ > 0 && (rx_idle_ || !fifo_enabled())) return uart::kIirCharTimeout;
    }
    if ((ier_ & uart::kIerThre) && thre_irq_) return uart::kIirThre;
    return uart::kIirNone;
  }
  // The UART's interrupt output as it reaches the bus (OUT2 gates it). Asked at
  // every STI: kept inline.
  bool InterruptLine() const {
    return (mcr_ & uart::kMcrOut2) && Identification() != uart::kIirNone;
  }
  // Moves bytes between the FIFOs and the backend, then takes the line's modem inputs
  // anew (the machine calls it at every pump). Returns true when any byte moved.
  bool Pump();
  // Asks the line for its modem inputs: the modem status register shows what the line
  // answered here last. Pump does it, and the UART after each of its calls into the line.
  void RefreshModemInputs() {
    if (backend_) inputs_ = backend_->ReadModemInputs();
    UpdateModemStatus();
  }
  // Hands the bytes sent but held back to the line. The machine calls it before the
  // line pumps, flushes or waits.
  void FlushTransmit();

  uint16_t base() const { return base_; }
  uint16_t divisor() const { return divisor_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t mcr() const { return mcr_; }
  uint8_t ier() const { return ier_; }
  uint8_t fcr() const { return fcr_; }
  bool fifo_enabled() const { return fcr_ & uart::kFcrEnable; }
  int rx_count() const { return rx_count_; }
  int rx_trigger() const {
    static constexpr int kLevels[4] = {1, 4, 8, 14};
    return fifo_enabled() ? kLevels[fcr_ >> 6] : 1;
  }
  LineBackend* backend() const { return backend_; }

 private:
  static constexpr uint8_t kMcrBits = 0x1F;  // the rest read as zero

  // Every other access, out of line.
  uint8_t Read(int reg);
  void Write(int reg, uint8_t value);
  uint8_t ReadIir();
  // The modem inputs as the status register shows them, kept at each change of them
  // or of the loopback, so a read is only a read (the door reads it before each byte).
  void UpdateModemStatus();
  uint8_t ReadLsr();
  void PushLineFormat();
  void TrySend();
  uint8_t PopRx();

  void Busy() {
    if (bus_) bus_->NoteActivity();
  }
  bool ReceiveInterruptOn() const { return (ier_ & uart::kIerRxData) && (mcr_ & uart::kMcrOut2); }
  // After any change that can raise the interrupt line.
  void Signal() {
    if (bus_ && InterruptLine()) bus_->RaiseRequest();
  }

  uint16_t base_;
  LineBackend* backend_;
  Bus* bus_;
  std::array<uint8_t, uart::kFifoSize> rx_{};
  int rx_head_ = 0;
  int rx_count_ = 0;
  bool rx_idle_ = false;  // the line went quiet with bytes below the trigger: time-out
  bool thr_full_ = false;
  uint8_t thr_ = 0;
  bool thre_irq_ = false;
  uint16_t divisor_ = 12;  // 9600 bps, as the BIOS leaves it
  uint8_t ier_ = 0;
  uint8_t fcr_ = 0;
  uint8_t lcr_ = 0x03;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t msr_last_ = 0;
  uint8_t msr_delta_ = 0;
  LineBackend::ModemInputs inputs_{};  // the line's last answer
  // Sent bytes held back while the line gives credit: it then takes them in one write
  // instead of one call per byte. The holding register is empty as soon as a byte is here.
  static constexpr size_t kTxHold = 1024;
  std::array<uint8_t, kTxHold> tx_hold_{};
  size_t tx_len_ = 0;
  size_t tx_credit_ = 0;
};

}  // namespace pc
