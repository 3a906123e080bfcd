#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/base/Utility.h"
#include "host/system/NativeFiles.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using testsupport::PcOptions;
using testsupport::TestPc;

const std::string kTop = "\xC9" + std::string(75, '\xCD') + "\xBB";
const std::string kBottom = "\xC8" + std::string(75, '\xCD') + "\xBC";

std::string Boxed(const std::string& inner) {
  std::string s = inner;
  s.resize(75, ' ');
  return "\xBA" + s + "\xBA   ";
}

int g_door_handler_runs = 0;
void DoorHandler() {
  ++g_door_handler_runs;
}

// A program in mid-run: the door's handler installed, then the library, the
// window at rows 1 to 23 and the status rows drawn.
class ExitReportTest : public ::testing::Test {
 protected:
  explicit ExitReportTest(PcOptions o = PcOptions()) : pc_(std::make_unique<TestPc>(o)) {}
  void SetUp() override { Prepare(); }
  void Prepare() {
    g_door_handler_runs = 0;
    door::ConsoleInit();
    door::CurrentAttr = 0x1F;
    pc::M().rt.exit_proc = &DoorHandler;
    door::UtilityStartup();
    door::CurrentAttr = 0x07;
    door::ClrScr();
    door::WriteAt(1, 1, 0x07, "top row");
    door::WriteAt(1, 24, 0x70, "status one");
    door::WriteAt(1, 25, 0x70, "status two");
    door::Window(1, 1, 80, 23);
    door::GotoXY(10, 5);
    // Where the cursor stands when the report waits for its key.
    pc::M().cpu.AnswerInterrupt(0x16, [this](pc::Regs& r) {
      if (r.ah() == 0x00) {
        wait_col_ = pc::M().bios.cursor_col() + 1;
        wait_row_ = pc::M().bios.cursor_row() + 1;
        for (int row = 1; row <= 25; ++row) at_wait_[row] = pc_->Row(row);
      }
      return pc::M().bios.Keyboard(r);
    });
  }
  int End(void (*how)()) {
    try {
      how();
    } catch (const pc::ProgramExit& e) {
      return e.code;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
  }
  // The screen while the report waited for its key (the three ends of line
  // that follow it may scroll it once more).
  std::string Row(int row) { return at_wait_[row]; }
  std::unique_ptr<TestPc> pc_;
  int wait_col_ = 0, wait_row_ = 0;
  std::string at_wait_[26];
};

TEST_F(ExitReportTest, ZeroRestoresTheAttributeAndDrawsNothing) {
  pc_->keys.Type("x");
  std::string before = pc_->ScreenText();
  EXPECT_EQ(End([] { pc::M().rt.Halt(0); }), 0);
  EXPECT_EQ(pc_->ScreenText(), before);
  EXPECT_EQ(pc_->Row(1).substr(0, 7), "top row");
  EXPECT_EQ(door::CurrentAttr, 0x1F);
  EXPECT_EQ(g_door_handler_runs, 1);
  EXPECT_EQ(wait_row_, 0);  // no wait for a key
}

TEST_F(ExitReportTest, OperatorBoxForCtrlBreak) {
  pc_->keys.Type("x");
  EXPECT_EQ(End([] { pc::M().rt.Halt(255); }), 255);
  // Eight ends of line from row 25 scrolled the whole screen, status rows included.
  EXPECT_EQ(Row(16).substr(0, 10), "status one");
  EXPECT_EQ(Row(17).substr(0, 10), "status two");
  EXPECT_EQ(Row(18), kTop + "   ");
  EXPECT_EQ(Row(19), Boxed("    Program Terminated by Operator !"));
  EXPECT_EQ(Row(20), Boxed("      Press <any key> to Continue"));
  EXPECT_EQ(Row(21), kBottom + "   ");
  EXPECT_EQ(Row(22), std::string(80, ' '));
  EXPECT_EQ(pc_->AttrAt(1, 18), 0x4E);
  EXPECT_EQ(pc_->AttrAt(77, 21), 0x4E);
  EXPECT_EQ(wait_col_, 35);
  EXPECT_EQ(wait_row_, 20);
  EXPECT_FALSE(door::KeyPressed());  // the key was taken
  EXPECT_EQ(door::CurrentAttr, 0x1F);
  EXPECT_EQ(g_door_handler_runs, 1);
  EXPECT_EQ(pc_->m().bios.cursor_shape(), 0x0607);
}

TEST_F(ExitReportTest, ErrorBoxWithPathCodeAndAddress) {
  pc_->keys.Type("x");
  EXPECT_EQ(End([] { pc::M().rt.RunError(2, pc::FarPtr{0x1A2B, 0x00C4}); }), 2);
  EXPECT_EQ(Row(18), kTop + "   ");
  EXPECT_EQ(Row(19)[0], '\xBA');
  EXPECT_EQ(Row(19)[76], '\xBA');
  EXPECT_NE(Row(19).substr(1, 75), std::string(75, ' '));
  EXPECT_EQ(Row(20), Boxed(" Program       - C:\\usr\\local\\bin\\kovari"));
  EXPECT_EQ(Row(21), Boxed(" Error Code    - 2"));
  EXPECT_EQ(Row(22), Boxed(" Error Address - 1A2B:00C4"));
  EXPECT_EQ(Row(23), Boxed("                       Press <any key> to Continue"));
  EXPECT_EQ(Row(24), kBottom + "   ");
  // After the key: three ends of line from row 23 scroll the screen once more.
  EXPECT_EQ(pc_->Row(23), Row(24));
  EXPECT_EQ(pc_->AttrAt(19, 20), 0x4F);
  EXPECT_EQ(pc_->AttrAt(18, 20), 0x4E);
  EXPECT_EQ(wait_col_, 52);
  EXPECT_EQ(wait_row_, 23);
  // The address was cleared: the run-time adds no message of its own.
  EXPECT_TRUE(pc_->m().rt.error_addr.IsNull());
  EXPECT_EQ(pc_->m().rt.final_message, "");
  EXPECT_EQ(g_door_handler_runs, 1);
  EXPECT_EQ(door::CurrentAttr, 0x1F);
}

TEST_F(ExitReportTest, NonZeroWithoutErrorAddressShowsZeros) {
  pc_->keys.Type("x");
  EXPECT_EQ(End([] { pc::M().rt.Halt(7); }), 7);
  EXPECT_EQ(Row(21), Boxed(" Error Code    - 7"));
  EXPECT_EQ(Row(22), Boxed(" Error Address - 0000:0000"));
}

class MonochromeReport : public ExitReportTest {
 protected:
  static PcOptions Mono() {
    PcOptions o;
    o.video_mode = 7;
    o.ega = false;
    return o;
  }
  MonochromeReport() : ExitReportTest(Mono()) {}
};

TEST_F(MonochromeReport, BoxInB000) {
  pc_->keys.Type("x");
  EXPECT_EQ(door::ScreenSegment, 0xB000);
  EXPECT_EQ(End([] { pc::M().rt.Halt(255); }), 255);
  EXPECT_EQ(Row(19), Boxed("    Program Terminated by Operator !"));  // Row reads B000h in mode 7
  EXPECT_EQ(pc_->m().mem.Peek(0xB800, 18 * 160), 0);
}

// A machine built by hand for a program path the harness does not give.
TEST(ExitReportLongPath, RunsPastColumn80IntoTheNextRow) {
  pc::VirtualClock clock(pc::VirtualClock::At(12, 0, 0));
  testsupport::FakeKeys keys(clock);
  testsupport::FakeDisplay display;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.display = &display;
  cfg.keys = &keys;
  std::string dir(60, 'd');
  cfg.dos.files = &host::NativeFiles();
  cfg.dos.program_path =
      testsupport::HostPath("/" + dir + "/kovari");  // C:\ + 60 + \kovari: 70 characters
  cfg.dos.host_cwd = "/tmp";
  pc::Machine m(cfg);
  pc::SetMachine(&m);
  door::ResetAllModules();
  door::ConsoleInit();
  door::UtilityStartup();
  keys.Type("x");
  try {
    m.rt.RunError(4, pc::FarPtr{0x0001, 0x0002});
  } catch (const pc::ProgramExit&) {
  }
  std::string path = "C:\\" + dir + "\\kovari";
  auto row = [&](int r) {
    std::string s;
    for (int c = 0; c < 80; ++c)
      s += static_cast<char>(m.mem.Peek(0xB800, static_cast<uint16_t>((r - 1) * 160 + c * 2)));
    return s;
  };
  // Read after the closing ends of line, which scrolled the box up one row.
  EXPECT_EQ(row(19).substr(18), path.substr(0, 62));
  // Over the frame of the next row, then the code written at column 19 as always.
  EXPECT_EQ(row(20).substr(0, 8), path.substr(62));
  EXPECT_EQ(row(20).substr(8, 10), "Code    - ");
  EXPECT_EQ(row(20)[18], '4');
  pc::SetMachine(nullptr);
}

}  // namespace
