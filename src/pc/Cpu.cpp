#include "pc/Cpu.h"

namespace pc {

namespace {
constexpr uint16_t kProgramCodeSegment = 0x1000;
}

FarPtr Cpu::RegisterHandler(const std::string& name, Handler h) {
  auto it = names_.find(name);
  FarPtr p;
  if (it != names_.end()) {
    p = it->second;
  } else {
    p = FarPtr{kProgramCodeSegment, next_off_};
    next_off_ = static_cast<uint16_t>(next_off_ + 0x10);
    names_[name] = p;
  }
  handlers_[p.packed()] = std::move(h);
  return p;
}

FarPtr Cpu::AddressOf(const std::string& name) const {
  auto it = names_.find(name);
  return it == names_.end() ? FarPtr{} : it->second;
}

FarPtr Cpu::GetVector(uint8_t n) const {
  uint32_t d = mem_.RawD(uint32_t{n} * 4);
  return FarPtr{static_cast<uint16_t>(d >> 16), static_cast<uint16_t>(d)};
}

void Cpu::SetVector(uint8_t n, FarPtr p) {
  bus_.Enter();
  mem_.RawSetD(uint32_t{n} * 4, uint32_t{p.seg} << 16 | p.off);
}

void Cpu::Int(uint8_t n, Regs& r) {
  bus_.Enter();
  auto it = soft_.find(n);
  if (it != soft_.end() && it->second(r)) return;
  // Nothing answers: the call returns with the registers as they were, as an
  // IRET stub would.
}

void Cpu::DeliverHardware(uint8_t vector) {
  FarPtr p = GetVector(vector);
  auto it = handlers_.find(p.packed());
  bool saved_if = if_;
  if_ = false;  // the processor clears IF on entry; IRET brings it back
  ++depth_;
  try {
    if (it != handlers_.end()) it->second();
  } catch (...) {
    --depth_;
    if_ = saved_if;
    throw;
  }
  --depth_;
  if_ = saved_if;
}

}  // namespace pc
