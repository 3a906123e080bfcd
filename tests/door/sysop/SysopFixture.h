// A door in mid-call for the sysop's keys and the chat: console set up, the
// caller's window at rows 1 to 23, status rows drawn, and for a remote caller
// COM1 open. Every status draw leaves a copy of the screen behind, so a test can
// see what the chat showed just before the key that ended it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/serial/Serial.h"
#include "door/sysop/StatusLine.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace sysoptest {

constexpr int64_t kSecond = 1000000;

using Screen = std::array<uint8_t, 4000>;

inline testsupport::PcOptions Options(bool remote) {
  testsupport::PcOptions o;
  o.com1 = remote;
  return o;
}

inline std::string RowOf(const Screen& s, int row) {
  std::string r;
  for (int c = 0; c < 80; ++c)
    r += static_cast<char>(s[static_cast<size_t>((row - 1) * 160 + c * 2)]);
  return r;
}
inline uint8_t AttrOf(const Screen& s, int col, int row) {
  return s[static_cast<size_t>((row - 1) * 160 + (col - 1) * 2 + 1)];
}

// Text padded with blanks to a whole row.
inline std::string Padded(const std::string& text) {
  std::string r = text;
  r.resize(80, ' ');
  return r;
}

class SysopPc {
 public:
  SysopPc(bool remote, bool ansi) : pc(Options(remote)) {
    door::ConsoleInit();
    door::Window(1, 1, 80, 23);
    door::ClrScr();
    door::Caller.UserName = "Ann Smith";
    door::Caller.TimeLimit = 60;
    door::Caller.AnsiGraphics = ansi;
    if (remote) {
      door::Caller.BaudRate = 2400;
      door::Caller.ComPort = 1;
      door::SerialOpen(1);
      door::SerialSetLine(2400, 8, 0, 1);
    }
    door::StartOnlineClock();
    door::DrawStatusLine(true);
    start = pc.clock.NowUs();
    pc.m().cpu.AnswerInterrupt(0x10, [this](pc::Regs& r) {
      if (r.ah() == 0x01 && r.cx == 0x2000) {  // the status draw hides the cursor first
        screens.push_back(Now());
        draw_times.push_back(pc.clock.NowUs() - start);
      }
      return pc.m().bios.Video(r);
    });
  }

  Screen Now() {
    Screen s;
    const uint8_t* t = pc.m().mem.Text(0xB800);
    std::copy(t, t + 4000, s.begin());
    return s;
  }
  // The screen as the status draw of the last DoorReadKey saw it, before the
  // closing clear drew the status rows once more.
  const Screen& BeforeLastKey() const { return screens.at(screens.size() - 2); }

  // Lets the UART hand everything to the line.
  void Flush() { door::Delay(300); }

  testsupport::TestPc pc;
  int64_t start = 0;
  std::vector<Screen> screens;
  std::vector<int64_t> draw_times;
};

}  // namespace sysoptest
