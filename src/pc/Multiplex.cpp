/*
 * Answers a program's multitasker probes from the environment Present chose and counts the time
 * slices handed back. The interrupt methods return true once they have handled a call; false means
 * the registers are untouched.
 */
#include "pc/Multiplex.h"

namespace pc {

void Multiplex::Present(Kind k, uint8_t windows_al, uint8_t os2_minor) {
  kind_ = k;
  if (k == Kind::kWindowsEnhanced) windows_al_ = windows_al;
  if (k == Kind::kOs2 || k == Kind::kOs2Warp) {
    // kOs2 is minor 0 whatever was passed; kOs2Warp turns 0 into 10, so the default argument
    // reports DOS 20.10.
    os2_minor_ = k == Kind::kOs2 ? 0 : (os2_minor ? os2_minor : 10);
    SetDosVersion(20, os2_minor_);
  }
}

bool Multiplex::Int21(Regs& r) {
  if (r.ah() == 0x2B && kind_ == Kind::kDesqview && r.cx == 0x4445 && r.dx == 0x5351) {
    r.set_al(0x00);
    r.bx = 0x0200;  // version 2.00
    return true;
  }
  if (r.ah() == 0x30 && dos_version_set_) {
    r.set_al(dos_major_);
    r.set_ah(dos_minor_);
    r.bx = 0;
    r.cx = 0;
    return true;
  }
  return false;
}

bool Multiplex::Int2F(Regs& r) {
  if (r.ax == 0x1600) {
    r.set_al(windows_al_);  // 0: no Windows in enhanced mode
    return true;
  }
  if (r.ax == 0x1680) {
    // Counted under every kind, though AL changes only for those that support the call.
    ++windows_releases;
    if (kind_ == Kind::kWindowsEnhanced || kind_ == Kind::kOs2 || kind_ == Kind::kOs2Warp)
      r.set_al(0x00);  // supported
    return true;
  }
  return false;
}

bool Multiplex::Int15(Regs& r) {
  switch (r.ax) {
    case 0x101A:
      ++desqview_critical_begin;
      return true;
    case 0x1000:
      ++desqview_pause_calls;
      return true;
    case 0x1025:
      ++desqview_critical_end;
      return true;
    default:
      return false;
  }
}

void Multiplex::OnHalt(const Regs& r, uint16_t trailing) {
  // Read as a little-endian word, the bytes 35h CAh are 0xCA35.
  if (trailing == 0xCA35 && r.ax == 1 && r.dx == 0) ++os2_idle_calls;
}

}  // namespace pc
