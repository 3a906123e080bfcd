// A line that holds the door's output (the caller's XOFF, CTS low) never holds the
// node: the sysop's quit key and Ctrl-Break act at once, the caller's time and the
// inactivity limit count through the hold, and what the line cannot take is dropped.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

constexpr int64_t kSecond = 1000000;
constexpr uint8_t kF6 = 0x40, kF7 = 0x41, kF9 = 0x43, kF10 = 0x44;

// A remote caller with an hour left; "D" at the top menu shows a screen of 60 lines.
struct Board {
  TestPc pc;
  int64_t t0;  // the door waits at the top menu by then
  Board() : pc(Remote()) {
    for (const char* s : {"KOVARI.ANS", "main.ans", "file.ans", "message.ans"})
      pc.WriteFile(s, std::string("[") + s + "]\r\n");
    std::string long_screen;
    for (int i = 1; i <= 60; ++i) long_screen += "line " + std::to_string(i) + "\r\n";
    pc.WriteFile("fpinfo.ans", long_screen);
    std::string d = "COM1:\r\n38400\r\n8\r\n1\r\n";
    for (int i = 5; i <= 9; ++i) d += "x\r\n";
    d += "Grace Hopper\r\nArlington\r\n555-0100\r\nx\r\nx\r\n100\r\nx\r\nx\r\nx\r\n60\r\nGR\r\n";
    pc.WriteFile("door.sys", d);
    pc.WriteFile("gap.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
    t0 = pc.clock.NowUs() + 2 * kSecond;
  }
  static PcOptions Remote() {
    PcOptions o;
    o.com1 = true;
    return o;
  }
  int64_t At(double seconds) const { return t0 + static_cast<int64_t>(seconds * kSecond); }
  // The caller asks for the long screen and stops it before its first byte.
  void HoldByXoff() { pc.line.Send("D\x13", At(0)); }
};

struct Case {
  const char* name;
  std::function<void(Board&)> script;
  int code;
  double ends_after, ends_within;  // seconds after t0
  const char* local_text;          // on the local screen at the end, or nullptr
  const char* sent_text;           // reached the caller, or nullptr
};

const Case kCases[] = {
    {"F9 during XOFF",
     [](Board& b) {
       b.HoldByXoff();
       b.pc.keys.Extended(kF9, b.At(10));
     },
     0, 10, 0.7, nullptr, nullptr},
    {"Ctrl-Break during XOFF: the report, then its key",
     [](Board& b) {
       b.HoldByXoff();
       b.pc.keys.Break(b.At(10));
       b.pc.keys.Type("x", b.At(20));
     },
     255, 20, 0.7, "Program Terminated by Operator !", nullptr},
    // The door sleeps to whole seconds at a prompt; the end's budget is time all the same.
    {"SIGTERM after XOFF at the prompt",
     [](Board& b) {
       b.pc.line.Send("\x13", b.At(0));
       b.pc.keys.Terminate(b.At(10));
     },
     0, 10, 0.7, nullptr, nullptr},
    {"F9 with CTS low: no byte's time-out is waited for",
     [](Board& b) {
       b.pc.line.cts = false;
       b.pc.keys.Extended(kF9, b.At(30));
     },
     0, 30, 0.7, nullptr, nullptr},
    {"time taken by the sysop during XOFF: the time limit",
     [](Board& b) {
       b.HoldByXoff();
       for (int i = 0; i < 12; ++i) b.pc.keys.Extended(kF6, b.At(10));
     },
     0, 11, 0.8, "Sorry, your time has expired!", nullptr},
    {"XOFF for good: the hold counts as inactivity", [](Board& b) { b.HoldByXoff(); }, 0, 183, 3,
     "Keyboard input time has expired!", nullptr},
    {"CTS low from the start: the hold counts across dropped bytes",
     [](Board& b) { b.pc.line.cts = false; }, 0, 180, 4, "Keyboard input time has expired!",
     nullptr},
    // F10 waits its turn (the chat writes to the caller); F7 acts at once.
    {"keys during XOFF: the chat comes after the XON, the quit key at once",
     [](Board& b) {
       b.HoldByXoff();
       b.pc.keys.Extended(kF10, b.At(5));
       b.pc.keys.Extended(kF7, b.At(6));
       b.pc.line.Send("\x11", b.At(20));
       b.pc.keys.Extended(kF9, b.At(30));
     },
     0, 30, 0.7, nullptr, " Chat Mode "},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class HeldOutput : public ::testing::TestWithParam<Case> {};

TEST_P(HeldOutput, EndsAsTheWayOfEndingSays) {
  const Case& c = GetParam();
  Board b;
  c.script(b);
  EXPECT_EQ(b.pc.Run({"gap.cfg"}), c.code);
  int64_t end = b.pc.clock.NowUs();
  EXPECT_GE(end, b.At(c.ends_after));
  EXPECT_LE(end, b.At(c.ends_after + c.ends_within));
  std::string screen = b.pc.ScreenText();
  if (c.local_text) {
    EXPECT_NE(screen.find(c.local_text), std::string::npos) << screen;
  }
  if (c.sent_text) {
    EXPECT_NE(b.pc.line.sent.find(c.sent_text), std::string::npos);
  } else {
    // The held screen never reached the caller, nor did a limit's message.
    EXPECT_EQ(b.pc.line.sent.find("line 1\r\n"), std::string::npos);
    EXPECT_EQ(b.pc.line.sent.find("expired"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldOutput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p && *p != ':'; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
