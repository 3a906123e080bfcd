// The manual's menus, driven through the whole program with a local logon.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

const char* kAllScreens[] = {
    "KOVARI.ANS", "main.ans",  "file.ans",  "message.ans", "fpinfo.ans", "mainm.ans", "maint.ans",
    "mainb.ans",  "maini.ans", "mainq.ans", "mainw.ans",   "mainu.ans",  "mainc.ans", "mainy.ans",
    "maina.ans",  "mainx.ans", "mains.ans", "mainr.ans",   "maing.ans",  "mainn.ans", "mainf.ans",
    "filec.ans",  "filep.ans", "filen.ans", "fileu.ans",   "filel.ans",  "filed.ans", "filet.ans",
    "filev.ans",  "filee.ans", "fileo.ans", "filem.ans",   "filer.ans",  "messc.ans", "messy.ans",
    "messe.ans",  "messr.ans", "messm.ans", "messs.ans",   "messq.ans",  "messx.ans"};

// A board whose every screen says its own name, and a remote caller on COM1
// whose line records everything the door sends: the manual's transcript.
std::string DoorSys() {
  std::string d = "COM1:\r\n38400\r\n8\r\n1\r\n";
  for (int i = 5; i <= 9; ++i) d += "x\r\n";
  d += "Grace Hopper\r\nArlington\r\n555-0100\r\nx\r\nx\r\n100\r\nx\r\nx\r\nx\r\n60\r\nGR\r\n";
  return d;
}

PcOptions Remote() {
  PcOptions o;
  o.com1 = true;
  return o;
}

struct Board {
  TestPc pc{Remote()};
  Board() {
    for (const char* s : kAllScreens) pc.WriteFile(s, std::string("[") + s + "]\r\n");
    pc.WriteFile("door.sys", DoorSys());
    pc.WriteFile("gap.cfg", "GAP\r\n.\r\n\r\n\r\n0\r\n");
  }
  int Run(const std::string& keys) {
    // Typed once the door has its port open and waits at the top menu.
    pc.line.Send(keys, pc.clock.NowUs() + 2000000);
    return pc.Run({"gap.cfg"});
  }
  const std::string& Sent() { return pc.line.sent; }
};

TEST(Manual, EnterAtTheTopMenuLeavesWithTwoEmptyLinesAndAPause) {
  Board b;
  int64_t before = b.pc.clock.NowUs();
  EXPECT_EQ(b.Run("\r"), 0);
  EXPECT_GE(b.pc.clock.NowUs() - before, 1000000);
  const std::string& out = b.Sent();
  size_t prompt = out.find("Please enter your selection or [ENTER] to exit: ");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_LT(out.find("[KOVARI.ANS]"), prompt);
  // Colour 7 on 0, then two empty lines (each line end in 7 on 0 with the colour
  // restored), then the exit handling's own reset to 7 on 0.
  const std::string grey = "\x1b[0;37;40m";
  const std::string tail = grey + grey + "\r\n" + grey + grey + "\r\n" + grey + grey;
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

struct Walk {
  const char* keys;
  std::vector<const char*> screens_in_order;
};

// The keys as a name a test can carry: Enter, Esc and "!" spelled out.
std::string KeysName(const char* keys) {
  std::string n;
  for (const char* k = keys; *k; ++k) {
    if (*k == '\r')
      n += "Enter";
    else if (*k == '\x1b')
      n += "Esc";
    else if (*k == '!')
      n += "Bang";
    else
      n += *k;
  }
  return n;
}

void PrintTo(const Walk& w, std::ostream* os) {
  *os << KeysName(w.keys) << " shows";
  for (const char* s : w.screens_in_order) *os << " " << s;
}

class ManualWalk : public ::testing::TestWithParam<Walk> {};

// Each sequence ends with a key that leaves; the screens must appear in this order.
TEST_P(ManualWalk, ShowsScreensInOrder) {
  Board b;
  EXPECT_EQ(b.Run(GetParam().keys), 0);
  const std::string& shown = b.Sent();
  size_t pos = 0;
  for (const char* s : GetParam().screens_in_order) {
    size_t at = shown.find(std::string("[") + s + "]", pos);
    ASSERT_NE(at, std::string::npos) << s << " not shown after position " << pos << " in\n"
                                     << shown;
    pos = at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ManualWalk,
    ::testing::Values(
        // G at the file menu shows maing.ans and returns to the file menu.
        Walk{"bg\r", {"maing.ans", "file.ans"}},
        // P at the message menu shows filep.ans and returns to the message menu.
        Walk{"cp\r", {"filep.ans", "message.ans"}},
        // "!" at a sub-menu presents the top menu; lower and upper case alike.
        Walk{"A!\r", {"main.ans", "KOVARI.ANS"}}, Walk{"aX\r", {"mainx.ans", "main.ans"}},
        Walk{"bx\r", {"mainx.ans", "file.ans"}}, Walk{"D\r", {"fpinfo.ans", "KOVARI.ANS"}},
        Walk{"bD\r", {"filed.ans", "file.ans"}}),
    [](const ::testing::TestParamInfo<Walk>& i) { return KeysName(i.param.keys); });

TEST(Manual, KeysAMenuLacksEndTheProgram) {
  for (const char* keys : {"ad", "cd", "!", "bz", "\x1b"}) {
    Board b;
    EXPECT_EQ(b.Run(keys), 0) << keys;
  }
}

TEST(Manual, EveryEntryOfEveryMenuIsReachable) {
  struct Menu {
    const char* open;
    const char* keys;
  };
  for (Menu m :
       {Menu{"a", "mtbiqwucyaxsrgnf"}, Menu{"b", "cpnxuldtveomrg"}, Menu{"c", "cyergmpsqx"}}) {
    Board b;
    std::string keys = m.open;
    keys += m.keys;
    keys += "\r";
    EXPECT_EQ(b.Run(keys), 0);
    size_t pos = 0;
    for (const char* k = m.keys; *k; ++k) {
      size_t at = b.Sent().find(".ans]", pos + 1);
      ASSERT_NE(at, std::string::npos) << "entry " << *k << " of menu " << m.open;
      pos = at;
    }
  }
}

TEST(Manual, MainMenuFClearsOnlyTheLocalScreen) {
  Board b;
  EXPECT_EQ(b.Run("af\r"), 0);
  const std::string& out = b.Sent();
  size_t f = out.find("[mainf.ans]");
  ASSERT_NE(f, std::string::npos);
  size_t prompt_before = out.rfind("Return to Main or ENTER to exit] ", f);
  ASSERT_NE(prompt_before, std::string::npos);
  EXPECT_EQ(out.substr(prompt_before, f - prompt_before).find("\x1b[2J"), std::string::npos);
  Board other;
  EXPECT_EQ(other.Run("am\r"), 0);
  const std::string& o = other.Sent();
  size_t m = o.find("[mainm.ans]");
  ASSERT_NE(m, std::string::npos);
  EXPECT_NE(o.substr(o.rfind("Return to Main or ENTER to exit] ", m)).find("\x1b[2J"),
            std::string::npos);
}

TEST(Manual, AMissingScreenShowsNothingAndTheMenuGoesOn) {
  Board b;
  b.pc.WriteFile("main.ans", "");
  std::remove((b.pc.cwd + "/main.ans").c_str());
  EXPECT_EQ(b.Run("a\r"), 0);
  EXPECT_NE(b.Sent().find("Enter your selection [\"!\" Return to Main or ENTER to exit] "),
            std::string::npos);
}

}  // namespace
