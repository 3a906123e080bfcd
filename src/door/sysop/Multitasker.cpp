#include "door/sysop/Multitasker.h"

#include "door/base/Module.h"
#include "pc/Machine.h"

namespace door {

namespace {
struct MultitaskerState {
  uint16_t MultitaskerKind = 0;
};
MultitaskerState state;
}  // namespace

uint16_t& MultitaskerKind = state.MultitaskerKind;

namespace {

bool ProbeDesqview() {
  pc::Regs r;
  r.ax = 0x2B01;
  r.cx = 0x4445;  // "DE"
  r.dx = 0x5351;  // "SQ"
  pc::M().cpu.Int(0x21, r);
  return r.al() != 0xFF;
}

bool ProbeWindows() {
  pc::Regs r;
  r.ax = 0x1600;
  pc::M().cpu.Int(0x2F, r);
  uint8_t al = r.al();
  return al >= 3 && al != 0x80 && al != 0xFF;
}

// OS/2 reports its DOS boxes as version 20.x: 2.0 as 20.00, 2.1 and later as 20.10 up.
bool Os2Version(bool later) {
  pc::Regs r;
  r.ax = 0x3000;
  pc::M().cpu.Int(0x21, r);
  if (r.al() < 20) return false;
  return later ? r.ah() >= 10 : r.ah() < 10;
}

bool ProbeOs2() {
  return Os2Version(false);
}
bool ProbeOs2Later() {
  return Os2Version(true);
}

void ReleaseNone() {}

void ReleaseDesqview() {
  for (uint16_t ax : {uint16_t{0x101A}, uint16_t{0x1000}, uint16_t{0x1025}}) {
    pc::Regs r;
    r.ax = ax;
    pc::M().cpu.Int(0x15, r);
  }
}

void ReleaseVmSlice() {
  pc::Regs r;
  r.ax = 0x1680;
  pc::M().cpu.Int(0x2F, r);
}

// HLT followed by the bytes 35h CAh: OS/2's DOS box takes it as an idle call.
void ReleaseOs2Idle() {
  pc::Regs r;
  uint16_t kept_dx = r.dx;
  r.dx = 0;
  r.ax = 1;
  pc::M().cpu.Sti();
  pc::M().cpu.Hlt(r, 0xCA35);
  r.dx = kept_dx;
}

using Probe = bool (*)();
using Release = void (*)();

// Indexed by kind; probes start at kind 1.
constexpr Probe kProbes[5] = {nullptr, &ProbeDesqview, &ProbeWindows, &ProbeOs2, &ProbeOs2Later};
constexpr Release kReleases[5] = {&ReleaseNone, &ReleaseDesqview, &ReleaseVmSlice, &ReleaseVmSlice,
                                  &ReleaseOs2Idle};

}  // namespace

void ResetMultitaskerState() {
  state = MultitaskerState{};
}
const ModuleReset kReset(&ResetMultitaskerState);

uint16_t DetectMultitasker() {
  for (uint16_t kind = 1; kind <= 4; ++kind) {
    if (kProbes[kind]()) {
      MultitaskerKind = kind;
      return kind;
    }
  }
  return 0;
}

void ReleaseTimeSlice() {
  if (MultitaskerKind < 5) kReleases[MultitaskerKind]();
}

}  // namespace door
