#include "pc/Pic8259.h"

#include <bit>

namespace pc {

uint8_t Pic8259::In(uint16_t port) {
  if (port & 1) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Out(uint16_t port, uint8_t value) {
  if (port & 1) {
    if (init_step_ == 2) {  // ICW2: vector base
      base_ = value & pic::kIcw2VectorBase;
      init_step_ = 3;
    } else if (init_step_ == 3) {  // ICW3: cascade wiring, nothing to model
      init_step_ = expect_icw4_ ? 4 : 0;
    } else if (init_step_ == 4) {
      init_step_ = 0;
    } else {
      imr_ = value;
    }
    return;
  }
  if (value & pic::kIcw1) {
    init_step_ = 2;
    expect_icw4_ = value & pic::kIcw1NeedsIcw4;
    imr_ = 0;
    isr_ = 0;
    read_isr_ = false;
    return;
  }
  if ((value & pic::kOcw3Mask) == pic::kOcw3) {
    if (value & pic::kOcw3ReadRegister) read_isr_ = value & pic::kOcw3ReadIsr;
    return;
  }
  // OCW2
  if ((value & pic::kOcw2Command) == pic::kNonSpecificEoi) {
    ++eoi_count_;
    for (int i = 0; i < 8; ++i) {
      if (isr_ & (1 << i)) {
        isr_ &= static_cast<uint8_t>(~(1 << i));
        break;
      }
    }
  } else if ((value & pic::kOcw2Command) == pic::kSpecificEoi) {
    ++eoi_count_;
    isr_ &= static_cast<uint8_t>(~(1 << (value & 7)));
  }
}

void Pic8259::SetLine(int level, bool high) {
  if (high)
    irr_ |= static_cast<uint8_t>(1 << level);
  else
    irr_ &= static_cast<uint8_t>(~(1 << level));
}

int Pic8259::Pending() const {
  // The lowest level that is either in service or requested unmasked decides: in
  // service, it blocks itself and every lower priority; requested, it is the one.
  unsigned either = static_cast<unsigned>(isr_ | (irr_ & ~imr_)) & 0xFFu;
  if (either == 0) return -1;
  int level = std::countr_zero(either);
  return (isr_ >> level) & 1 ? -1 : level;
}

uint8_t Pic8259::Acknowledge(int level) {
  isr_ |= static_cast<uint8_t>(1 << level);
  return static_cast<uint8_t>(base_ + level);
}

}  // namespace pc
