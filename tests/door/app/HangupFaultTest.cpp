// A caller who hangs up in each kind of wait: the door ends as its rules say, with
// exit code 0. Carrier is tested when a wait for a key begins, so a hang-up inside
// a key wait shows at the inactivity limit or at the next key; both chat forms, the
// probe and the XOFF pause watch carrier themselves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

constexpr int64_t kSecond = 1000000;
constexpr uint8_t kAltD = 0x20, kF7 = 0x41, kF10 = 0x44;

const char* kScreens[] = {"KOVARI.ANS", "main.ans",  "file.ans",  "message.ans", "mainm.ans",
                          "maint.ans",  "mainb.ans", "maini.ans", "mainq.ans",   "mainw.ans",
                          "mainu.ans",  "mainc.ans", "mainy.ans", "maina.ans",   "mainx.ans",
                          "mains.ans",  "mainr.ans", "maing.ans", "mainn.ans",   "mainf.ans"};

const char kCarrierLost[] = "Loss of Carrier Detected!  Returning to BBS!";
const char kInactive[] = "Keyboard input time has expired!";

// The shell's program: runs until the given time on the PC's clock.
class TimedShell : public pc::ProgramRunner {
 public:
  explicit TimedShell(pc::VirtualClock& clock) : clock_(clock) {}
  bool Start(const std::string&, const std::vector<std::string>&, const std::string&) override {
    ++starts;
    return true;
  }
  bool Finished() override { return clock_.NowUs() >= until; }
  int64_t until = 0;
  int starts = 0;

 private:
  pc::VirtualClock& clock_;
};

// A remote caller with an hour left; "D" at the top menu shows a screen of 60 lines,
// so the more-prompt waits after 24 of them.
struct Board {
  TestPc pc;
  TimedShell shell{pc.clock};
  int64_t t0;  // the door waits at the top menu by then
  explicit Board(bool ansi) : pc(Remote()) {
    for (const char* s : kScreens) pc.WriteFile(s, std::string("[") + s + "]\r\n");
    std::string long_screen;
    for (int i = 1; i <= 60; ++i) long_screen += "line " + std::to_string(i) + "\r\n";
    pc.WriteFile("fpinfo.ans", long_screen);
    std::string d = "COM1:\r\n38400\r\n8\r\n1\r\n";
    for (int i = 5; i <= 9; ++i) d += "x\r\n";
    d += "Grace Hopper\r\nArlington\r\n555-0100\r\nx\r\nx\r\n100\r\nx\r\nx\r\nx\r\n60\r\n";
    d += ansi ? "GR\r\n" : "NG\r\n";
    pc.WriteFile("door.sys", d);
    pc.WriteFile("gap.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
    pc.m().dos.SetRunner(&shell);
    t0 = pc.clock.NowUs() + 2 * kSecond;
  }
  static PcOptions Remote() {
    PcOptions o;
    o.com1 = true;
    return o;
  }
  int64_t At(double seconds) const { return t0 + static_cast<int64_t>(seconds * kSecond); }
};

struct Case {
  const char* name;
  bool ansi;
  std::function<void(Board&)> script;
  double ends_after;      // seconds after t0 at which the door is over
  double ends_within;     // and how much later at most
  const char* message;    // on the local screen at the end, or nullptr: none of the limit texts
  const char* sent_text;  // the caller saw this before the hang-up
};

const Case kCases[] = {
    {"menu prompt, nothing more: the inactivity limit", true,
     [](Board& b) { b.pc.line.HangUp(b.At(5)); }, 181, 3, kInactive, "Please enter your selection"},
    {"menu prompt, then a sysop key: the wait starts over and finds no carrier", true,
     [](Board& b) {
       b.pc.line.HangUp(b.At(5));
       b.pc.keys.Extended(kF7, b.At(20));
     },
     20, 0.2, kCarrierLost, "Please enter your selection"},
    {"more-prompt, nothing more: the inactivity limit", true,
     [](Board& b) {
       b.pc.line.Send("D", b.At(0));
       b.pc.line.HangUp(b.At(5));
     },
     183, 3, kInactive, "<S>top, <N>onstop, <ENTER> to continue"},
    {"more-prompt, then a sysop key", true,
     [](Board& b) {
       b.pc.line.Send("D", b.At(0));
       b.pc.line.HangUp(b.At(5));
       b.pc.keys.Extended(kF7, b.At(30));
     },
     30, 0.2, kCarrierLost, "<S>top, <N>onstop, <ENTER> to continue"},
    {"split chat: its own carrier test ends the door at once, without a word", true,
     [](Board& b) {
       b.pc.keys.Extended(kF10, b.At(0));
       b.pc.line.HangUp(b.At(5));
       b.pc.keys.Type("x", b.At(40));
     },
     5, 0.2, nullptr, " Chat Mode "},
    {"line chat: its own carrier test ends the door at once, without a word", false,
     [](Board& b) {
       b.pc.keys.Extended(kF10, b.At(0));
       b.pc.line.HangUp(b.At(10));
     },
     10, 0.2, nullptr, "Chat mode entered.........."},
    {"ANSI probe: the timed byte wait ends the door at once", false,
     [](Board& b) {
       b.pc.keys.Extended(kF10, b.At(0));
       b.pc.line.HangUp(b.At(0.5));
     },
     0.5, 0.2, nullptr, "\x1b[6n"},
    // Any byte but XOFF releases the pause, so the caller stops the door's own words:
    // the inactivity message, which goes nowhere and does not hold the end.
    {"XOFF pause at the menu: the inactivity limit ends the call, its message held", true,
     [](Board& b) {
       b.pc.line.Send("\x13", b.At(1));
       b.pc.line.HangUp(b.At(300));
     },
     181, 3, kInactive, "Please enter your selection"},
    {"XOFF with no XON in a screen: the hold counts as inactivity, carrier or not", true,
     [](Board& b) {
       b.pc.line.Send("D\x13", b.At(0));
       b.pc.line.HangUp(b.At(2 * 3600));
     },
     183, 3, kInactive, "Please enter your selection"},
    {"shell: the wait after it finds no carrier", true,
     [](Board& b) {
       b.pc.keys.Extended(kAltD, b.At(0));
       b.shell.until = b.At(60);
       b.pc.line.HangUp(b.At(5));
     },
     60, 0.2, kCarrierLost, "Your sysop has dropped to DOS....."},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class HangupFault : public ::testing::TestWithParam<Case> {};

TEST_P(HangupFault, EndsAsTheRulesSay) {
  const Case& c = GetParam();
  Board b(c.ansi);
  c.script(b);
  EXPECT_EQ(b.pc.Run({"gap.cfg"}), 0);
  int64_t end = b.pc.clock.NowUs();
  EXPECT_GE(end, b.At(c.ends_after));
  EXPECT_LE(end, b.At(c.ends_after + c.ends_within));
  std::string screen = b.pc.ScreenText();
  if (c.message) {
    EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
  } else {
    EXPECT_EQ(screen.find(kCarrierLost), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kInactive), std::string::npos) << screen;
  }
  EXPECT_NE(b.pc.line.sent.find(c.sent_text), std::string::npos);
  // What is sent after a hang-up or during an XOFF pause never reaches the line.
  EXPECT_EQ(b.pc.line.sent.find(kCarrierLost), std::string::npos);
  if (std::string(c.name).find("XOFF") != std::string::npos) {
    EXPECT_EQ(b.pc.line.sent.find(kInactive), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(EachWait, HangupFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p && *p != ':'; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n + "_" + std::to_string(i.index);
                         });

}  // namespace
