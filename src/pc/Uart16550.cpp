#include "pc/Uart16550.h"

#include <algorithm>

#include "pc/Ports.h"

namespace pc {

using namespace uart;

uint8_t Uart16550::PopRx() {
  if (rx_count_ == 0) return 0;
  uint8_t b = rx_[rx_head_];
  rx_head_ = (rx_head_ + 1) % kFifoSize;
  --rx_count_;
  if (rx_count_ == 0) rx_idle_ = false;
  return b;
}

uint8_t Uart16550::Read(int reg) {
  switch (reg) {
    case kRbrThr: {
      if (lcr_ & kLcrDlab) return static_cast<uint8_t>(divisor_);
      if (rx_count_ > 0) Busy();  // a byte moved: the program is working, not idling
      uint8_t b = PopRx();
      // Refill at once, so a handler that drains while data-ready is set sees
      // everything the line holds.
      if (rx_count_ == 0) Pump();
      return b;
    }
    case kIer:
      if (lcr_ & kLcrDlab) return static_cast<uint8_t>(divisor_ >> 8);
      return ier_;
    case kIirFcr:
      return ReadIir();
    case kLcr:
      return lcr_;
    case kScr:
      return scr_;
    default:
      return In(reg);  // modem control, line and modem status answer inline
  }
}

void Uart16550::Write(int reg, uint8_t value) {
  switch (reg) {
    case kRbrThr:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        PushLineFormat();
        return;
      }
      if (thr_full_) return;  // written while not empty: the byte is lost, as on the chip
      thr_ = value;
      thr_full_ = true;
      Busy();
      thre_irq_ = false;
      TrySend();
      return;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | value << 8);
        PushLineFormat();
        return;
      }
      ier_ = value & 0x0F;
      if (ier_ & kIerThre) tx_credit_ = 0;  // each write now has an interrupt to clear
      if ((ier_ & kIerThre) && !thr_full_) thre_irq_ = true;
      Signal();
      return;
    case kIirFcr: {
      bool was_on = fifo_enabled();
      fcr_ = (value & kFcrEnable) ? (value & 0xC9) : 0;
      // Switching the FIFOs on or off, or clearing them, empties the receiver.
      if (was_on != fifo_enabled() || (value & kFcrClearRx)) {
        rx_count_ = 0;
        rx_head_ = 0;
        rx_idle_ = false;
      }
      Signal();  // without the FIFO, one byte is enough
      return;
    }
    case kLcr: {
      uint8_t old = lcr_;
      lcr_ = value;
      if (value & kLcrDlab) tx_credit_ = 0;  // offset 0 is the divisor's now
      if ((old & 0x3F) != (value & 0x3F)) PushLineFormat();
      return;
    }
    case kMcr:
      value &= kMcrBits;
      if (value == mcr_) return;
      if ((mcr_ ^ value) & (kMcrDtr | kMcrRts)) {
        if (backend_) {
          FlushTransmit();  // what went before a hang-up reaches the line first
          backend_->SetModemControl(value & kMcrDtr, value & kMcrRts);
          RefreshModemInputs();
        }
      }
      mcr_ = value;
      UpdateModemStatus();
      Signal();
      return;
    case kScr:
      scr_ = value;
      return;
    default:
      return;  // the status registers ignore writes
  }
}

void Uart16550::MapInto(Ports& ports) {
  ports.MapUart(this);
}

void Uart16550::PushLineFormat() {
  if (!backend_ || divisor_ == 0) return;
  FlushTransmit();  // bytes sent before a change of speed go at the old one
  int data = 5 + (lcr_ & kLcrWordLength);
  int stop = (lcr_ & kLcrTwoStopBits) ? 2 : 1;
  Parity parity = Parity::kNone;
  if (lcr_ & kLcrParity) parity = (lcr_ & kLcrEvenParity) ? Parity::kEven : Parity::kOdd;
  backend_->SetLineFormat(kClockHz / divisor_, data, parity, stop);
  RefreshModemInputs();
}

void Uart16550::TrySend() {
  if (!thr_full_ || !backend_) return;
  if (tx_credit_ == 0) {
    FlushTransmit();
    tx_credit_ = std::min(backend_->WriteCredit(), kTxHold - tx_len_);
  }
  bool sent = false;
  if (tx_credit_ > 0) {
    tx_hold_[tx_len_++] = thr_;
    --tx_credit_;
    sent = true;
  } else if (tx_len_ == 0) {  // nothing held that must go first
    sent = backend_->Write(&thr_, 1) == 1;
    RefreshModemInputs();
  }
  // The holding register's inline path spends the credit only where a write has
  // nothing more to do: no transmitter interrupt to clear, no divisor latch open.
  if ((ier_ & kIerThre) || (lcr_ & kLcrDlab)) tx_credit_ = 0;
  if (sent) {
    thr_full_ = false;
    if (ier_ & kIerThre) {
      thre_irq_ = true;
      Signal();
    }
  }
}

void Uart16550::FlushTransmit() {
  tx_credit_ = 0;  // the line's state may change after this: it is asked again
  if (tx_len_ == 0 || !backend_) return;
  size_t took = backend_->Write(tx_hold_.data(), tx_len_);
  RefreshModemInputs();
  // Within its credit the line takes them all; should it not, the rest waits in order.
  took = std::min(took, tx_len_);
  std::copy(tx_hold_.begin() + static_cast<std::ptrdiff_t>(took),
            tx_hold_.begin() + static_cast<std::ptrdiff_t>(tx_len_), tx_hold_.begin());
  tx_len_ -= took;
}

uint8_t Uart16550::ReadLsr() {
  uint8_t v = 0;
  // A polled receiver sees the line's bytes at once; an interrupt-driven one gets them
  // with its interrupt, and a transmitter polling for room asks the line for nothing.
  if (rx_count_ == 0 && !ReceiveInterruptOn()) Pump();
  if (rx_count_ > 0) v |= kLsrDataReady;
  if (thr_full_) TrySend();
  if (!thr_full_) v |= kLsrThre | kLsrTemt;
  return v;
}

void Uart16550::UpdateModemStatus() {
  uint8_t now = kMsrDsr;
  if (backend_) {
    if (inputs_.cts) now |= kMsrCts;
    if (inputs_.dcd) now |= kMsrDcd;
  }
  if (mcr_ & kMcrLoop) {  // loopback: the modem inputs follow our own outputs
    now = 0;
    if (mcr_ & kMcrRts) now |= kMsrCts;
    if (mcr_ & kMcrDtr) now |= kMsrDsr;
    if (mcr_ & kMcrOut2) now |= kMsrDcd;
  }
  uint8_t changed = now ^ msr_last_;
  if (changed & kMsrCts) msr_delta_ |= kMsrDcts;
  if (changed & kMsrDcd) msr_delta_ |= kMsrDdcd;
  msr_last_ = now;
}

uint8_t Uart16550::ReadIir() {
  uint8_t id = Identification();
  if (id == kIirThre) thre_irq_ = false;  // reading the identification clears this source
  return static_cast<uint8_t>((fifo_enabled() ? kIirFifosOn : 0) | id);
}

bool Uart16550::Pump() {
  if (!backend_) return false;
  bool moved = false;
  if (thr_full_) {
    TrySend();
    moved = !thr_full_;
  }
  int capacity = fifo_enabled() ? kFifoSize : 1;
  if (rx_count_ < capacity) {
    uint8_t buf[kFifoSize];
    size_t want = static_cast<size_t>(capacity - rx_count_);
    size_t got = backend_->Read(buf, want);
    for (size_t i = 0; i < got; ++i) {
      rx_[(rx_head_ + rx_count_) % kFifoSize] = buf[i];
      ++rx_count_;
    }
    if (got > 0) moved = true;
    // The line has nothing more for now: bytes below the trigger time out.
    rx_idle_ = rx_count_ > 0 && got < want;
    if (rx_count_ > 0) Signal();
  }
  RefreshModemInputs();
  return moved;
}

}  // namespace pc
