// What a multitasker answers to the door's probes, and a record of every
// time slice the door gives back. By default there is none.
#pragma once

#include <cstdint>

#include "pc/Cpu.h"

namespace pc {

class Multiplex {
 public:
  enum class Kind { kNone, kDesqview, kWindowsEnhanced, kOs2, kOs2Warp };

  // Presents an environment to the program, e.g. for tests. `windows_al` is
  // what INT 2Fh AX=1600h leaves in AL (3 or 4 for enhanced mode); `os2_minor`
  // the OS/2 minor version (0 for 2.0, 10/30/40 for 2.1 and later).
  void Present(Kind k, uint8_t windows_al = 4, uint8_t os2_minor = 0);
  void SetWindowsAnswer(uint8_t al) { windows_al_ = al; }
  void SetDosVersion(uint8_t major, uint8_t minor) {
    dos_major_ = major;
    dos_minor_ = minor;
    dos_version_set_ = true;
  }

  // INT 21h functions it answers before DOS (2Bh, 30h), INT 2Fh, INT 15h.
  bool Int21(Regs& r);
  bool Int2F(Regs& r);
  bool Int15(Regs& r);
  // HLT with its trailing bytes, as the OS/2 idle call uses it.
  void OnHalt(const Regs& r, uint16_t trailing);

  // The record of releases.
  int desqview_pause_calls = 0;     // INT 15h AX=1000h
  int desqview_critical_begin = 0;  // INT 15h AX=101Ah
  int desqview_critical_end = 0;    // INT 15h AX=1025h
  int windows_releases = 0;         // INT 2Fh AX=1680h
  int os2_idle_calls = 0;           // HLT followed by 35h CAh with AX=1, DX=0

 private:
  Kind kind_ = Kind::kNone;
  uint8_t windows_al_ = 0;
  uint8_t os2_minor_ = 0;
  bool dos_version_set_ = false;
  uint8_t dos_major_ = 6, dos_minor_ = 22;
};

}  // namespace pc
