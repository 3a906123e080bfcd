// Ctrl-Break at a menu: the operator box waits for a key that comes after it.
#include <gtest/gtest.h>

#include "support/Harness.h"

namespace {

TEST(CtrlBreak, OperatorBoxWaitsForTheNextKeyAndEndsWith255) {
  testsupport::TestPc pc;
  pc.WriteFile("local.cfg", "GAP\r\n\r\n\r\n\r\n0\r\n");
  const int64_t t0 = pc.clock.NowUs();
  pc.keys.Type("Sysop\r");
  pc.keys.Break(t0 + 5'000'000);
  pc.keys.Type("x", t0 + 30'000'000);
  EXPECT_EQ(pc.Run({"local.cfg", "/L"}), 255);
  // The box is drawn at rows 18 to 21 before the key and scrolls up by three
  // ends of line after it; the key came 30 s in, so the wait was real.
  EXPECT_GE(pc.clock.NowUs(), t0 + 30'000'000);
  EXPECT_NE(pc.ScreenText().find("Program Terminated by Operator !"), std::string::npos);
}

}  // namespace
