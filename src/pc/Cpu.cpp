/*
 * Connects interrupt numbers with host functions in two ways. Hardware interrupts go through the
 * vector table in emulated memory: RegisterHandler gives out an address, SetVector stores it, and
 * DeliverHardware finds the handler again by that address. Software interrupts skip the table and
 * go to the function that AnswerInterrupt keeps for the number.
 */
#include "pc/Cpu.h"

namespace pc {

namespace {
constexpr uint16_t kProgramCodeSegment = 0x1000;
}

FarPtr Cpu::RegisterHandler(const std::string& name, Handler h) {
  for (Registered& r : handlers_)
    if (r.name == name) {
      // The address stays the same, so vectors that already hold it reach the new handler.
      r.handler = std::move(h);
      return r.at;
    }
  FarPtr p{kProgramCodeSegment, next_off_};
  next_off_ = static_cast<uint16_t>(next_off_ + 0x10);
  handlers_.push_back(Registered{p, name, std::move(h)});
  return p;
}

FarPtr Cpu::AddressOf(const std::string& name) const {
  for (const Registered& r : handlers_)
    if (r.name == name) return r.at;
  return FarPtr{};
}

FarPtr Cpu::GetVector(uint8_t n) const {
  uint32_t d = mem_.RawD(uint32_t{n} * 4);
  return FarPtr{static_cast<uint16_t>(d >> 16), static_cast<uint16_t>(d)};
}

void Cpu::SetVector(uint8_t n, FarPtr p) {
  bus_.Enter();
  mem_.RawSetD(uint32_t{n} * 4, uint32_t{p.seg} << 16 | p.off);
}

void Cpu::AnswerInterrupt(uint8_t n, SoftwareInterrupt f) {
  for (auto& [number, answer] : soft_)
    if (number == n) {
      answer = std::move(f);
      return;
    }
  soft_.emplace_back(n, std::move(f));
}

void Cpu::Int(uint8_t n, Regs& r) {
  bus_.Enter();
  for (auto& [number, answer] : soft_)
    if (number == n) {
      if (answer(r)) return;
      break;
    }
  // Nothing answers: the call returns with the registers as they were, as an
  // IRET stub would.
}

void Cpu::DeliverHardware(uint8_t vector) {
  FarPtr p = GetVector(vector);
  const Handler* handler = nullptr;
  for (const Registered& r : handlers_)
    if (r.at == p) {
      handler = &r.handler;
      break;
    }
  // The old flag is put back on both ways out, even if the handler changed it or threw; a vector
  // without a registered handler does nothing.
  bool saved_if = if_;
  if_ = false;  // the processor clears IF on entry; IRET brings it back
  ++depth_;
  try {
    if (handler) (*handler)();
  } catch (...) {
    --depth_;
    if_ = saved_if;
    throw;
  }
  --depth_;
  if_ = saved_if;
}

}  // namespace pc
