// The program's run as a whole: what one run leaves must not reach the next.
#include <gtest/gtest.h>

#include "door/app/Program.h"
#include "door/base/Module.h"
#include "support/Harness.h"

namespace {

TEST(Program, StartupCompletedBelongsToOneRun) {
  testsupport::TestPc pc;
  pc.WriteFile("local.cfg", "LOCAL\r\n.\r\nTest BBS\r\nSysop\r\n0\r\n");
  pc.WriteFile("KOVARI.ANS", "top menu\r\n");
  auto logon_and_leave = [&] {
    pc.keys.Type("Ada\r", pc.clock.NowUs() + 1000000);
    pc.keys.Type("\r", pc.clock.NowUs() + 3000000);
    return pc.Run({"local.cfg", "/L"});
  };
  EXPECT_EQ(logon_and_leave(), 0);
  EXPECT_TRUE(door::StartupCompleted());
  door::ResetAllModules();
  EXPECT_FALSE(door::StartupCompleted());
  EXPECT_EQ(logon_and_leave(), 0);
  EXPECT_TRUE(door::StartupCompleted());
  pc.Run({});  // no configuration: the start-up fails
  EXPECT_FALSE(door::StartupCompleted());
}

}  // namespace
