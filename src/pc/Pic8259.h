// The two 8259A interrupt controllers of an AT: master at 20h/21h (IRQ 0-7,
// vectors 08h-0Fh), slave at A0h/A1h (IRQ 8-15, vectors 70h-77h) cascaded on IRQ 2.
// Requests are level-sensitive here: a device holds its line while it wants service.
#pragma once

#include <cstdint>

#include "pc/Ports.h"

namespace pc {

namespace pic {
constexpr uint16_t kMasterCommand = 0x20;  // the data (mask) port is the next one
constexpr uint16_t kSlaveCommand = 0xA0;
constexpr int kCascadeIrq = 2;

// Command port writes.
constexpr uint8_t kIcw1 = 0x10;  // starts initialisation
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw2VectorBase = 0xF8;
constexpr uint8_t kOcw3Mask = 0x18;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;  // with it, the next bit picks the register
constexpr uint8_t kOcw3ReadIsr = 0x01;       // in service (else the requests)
constexpr uint8_t kOcw2Command = 0xE0;
constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kSpecificEoi = 0x60;  // low 3 bits name the level
}  // namespace pic

class Pic8259 : public PortDevice {
 public:
  Pic8259(uint8_t vector_base, uint8_t initial_mask) : base_(vector_base), imr_(initial_mask) {}

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  void SetLine(int level, bool high);
  // The highest-priority request that may be delivered now, or -1.
  int Pending() const;
  // The CPU takes the request: in-service set; returns the vector.
  uint8_t Acknowledge(int level);

  uint8_t mask() const { return imr_; }
  uint8_t in_service() const { return isr_; }
  uint8_t requests() const { return irr_; }
  int eoi_count() const { return eoi_count_; }
  uint8_t vector_base() const { return base_; }

 private:
  uint8_t base_;
  uint8_t imr_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  bool read_isr_ = false;
  int init_step_ = 0;  // >0 while an ICW sequence is being written
  bool expect_icw4_ = false;
  int eoi_count_ = 0;
};

}  // namespace pc
