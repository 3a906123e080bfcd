// Door start-up: command line, configuration file, local logon, port set-up,
// every start-up message in its order, and the exit handler at every kind of end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/console/Snapshot.h"
#include "door/serial/Serial.h"
#include "door/setup/DoorFixture.h"
#include "door/setup/Startup.h"
#include "door/sysop/Multitasker.h"

namespace {

using door::Caller;
using doortest::Lines;
using doortest::Outcome;
using doortest::RunStep;
using doortest::Screenful;
using testsupport::PcOptions;
using testsupport::TestPc;

// One full row of 80 blanks, to compare with what Row() gives for an empty screen row.
const char kBlankRow[] =
    "                                                                                ";

std::string DoorSys(const std::string& com, const std::string& baud) {
  return Lines(38, {{1, com},
                    {2, baud},
                    {4, "2"},
                    {10, "Ada Lovelace"},
                    {15, "30"},
                    {19, "45"},
                    {20, "GR"},
                    {36, "Ada"}});
}

// Runs DoorStartup alone and returns, so a test can look at Caller, the window and the port while
// the door is still up. Tests that need the exit code and the blanked status rows mostly use
// pc.Run, which goes through to the end of the program.
Outcome Start(TestPc& pc, const std::vector<std::string>& args) {
  return RunStep(pc, [&] {
    door::CommandLine = args;
    door::DoorStartup();
  });
}

// Rows 1 to 23: rows 24 and 25 are blanked at the exit.
std::string Report(const TestPc& pc) {
  return doortest::WholeScreen(pc).substr(0, 23 * 80);
}
// Cuts the expected screen at the same 23 * 80 = 1840 characters as the real one, so the two
// strings compare whole, blank rows included.
std::string Report(const std::vector<std::string>& lines) {
  return Screenful(lines).substr(0, 23 * 80);
}

// Checks colour as well as text: a row of blanks left in a status bar colour would still show, so
// each cell must be back at 0x07, light grey on black.
void ExpectStatusRowsBlank(const TestPc& pc) {
  for (int row : {24, 25}) {
    EXPECT_EQ(pc.Row(row), kBlankRow) << row;
    // ASSERT stops at the first wrong cell instead of reporting up to 160 of them. It returns only
    // from this helper; the calling test goes on.
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(pc.AttrAt(col, row), 0x07) << col << "," << row;
  }
}

// ---- the start-up messages ------------------------------------------------

struct FailCase {
  // Printed with a failure, but also tested: the loop below looks for the name "empty kind", so
  // renaming that row changes what it does.
  const char* name;
  std::vector<std::string> args;
  std::string cfg;  // written as K.CFG unless empty
  // Written as drop/door.sys unless empty; an empty string here means there is no drop file.
  std::string door_sys;
  std::vector<std::string> screen;  // lines shown from row 1
};

TEST(StartupMessages, EachFailureInItsOrder) {
  const std::string gap = "GAP\r\ndrop\r\nBBS\r\nSysop\r\n0\r\n";
  // A drop file without faults, for rows that must fail elsewhere. Writing it also creates the
  // directory "drop", which the row "a directory" needs in order to name one as its configuration
  // file.
  const std::string good = DoorSys("COM0:", "0");
  const FailCase cases[] = {
      {"no words", {}, "", "", {"\xFE ERROR: Config file name not specified on command line!"}},
      {"no file", {"Nope.Cfg"}, "", "", {"\xFE ERROR: Unable to open file 'Nope.Cfg'!"}},
      {"a directory", {"drop"}, gap, good, {"\xFE ERROR: Unable to open file 'drop'!"}},
      {"line 5 no number (IRQ bad too)",
       {"k.Cfg", "16"},
       "GAP\r\ndrop\r\n\r\n\r\n19200baud\r\n",
       good,
       {"\xFE Error in configuration file 'k.Cfg'!"}},
      {"unknown kind (IRQ bad too)",
       {"k.cfg", "99"},
       "pcboard\r\ndrop\r\n",
       good,
       {"\xFE Error in configuration--invalid BBS type 'PCBOARD'!"}},
      {"trailing blank",
       {"k.cfg"},
       "GAP \r\ndrop\r\n",
       good,
       {"\xFE Error in configuration--invalid BBS type 'GAP '!"}},
      {"empty kind", {"k.cfg"}, "", "", {"\xFE Error in configuration--invalid BBS type ''!"}},
      {"drop file missing (IRQ bad too)",
       {"k.cfg", "16"},
       "gap\r\nDrop\\Here\r\n",
       "",
       {"\xFE ERROR: DROP\\HERE\\DOOR.SYS not found!"}},
      {"empty line 2: the root",
       {"k.cfg"},
       "GAP\r\n\r\n",
       "",
       {"\xFE ERROR: \\DOOR.SYS not found!"}},
      {"drop file unreadable",
       {"k.cfg"},
       gap,
       Lines(38, {{1, "COM1:"}, {2, "fast"}}),
       {"\xFE ERROR: Could not read from file: DROP\\DOOR.SYS"}},
      {"IRQ 16", {"k.cfg", "16"}, gap, good, {"\xFE ERROR: Invalid Nonstandard IRQ!"}},
      {"IRQ -1", {"k.cfg", "-1"}, gap, good, {"\xFE ERROR: Invalid Nonstandard IRQ!"}},
      {"IRQ 65535 (-1 in 16 bits)",
       {"k.cfg", "65535"},
       gap,
       good,
       {"\xFE ERROR: Invalid Nonstandard IRQ!"}},
      {"locked speed shown before the IRQ test",
       {"k.cfg", "16"},
       "GAP\r\ndrop\r\n\r\n\r\n38400\r\n",
       good,
       {"\xFE Serial port locked at: 38400", "\xFE ERROR: Invalid Nonstandard IRQ!"}},
  };
  for (const FailCase& c : cases) {
    TestPc pc;
    // An empty cfg normally means no file at all. The "empty kind" row needs the file to exist
    // with nothing in it, so that the door gets past opening it and finds an empty BBS type.
    if (!c.cfg.empty() || std::string(c.name) == "empty kind") pc.WriteFile("k.cfg", c.cfg);
    if (!c.door_sys.empty()) pc.WriteFile("drop/door.sys", c.door_sys);
    // A start-up failure still ends with code 0; the message and the two beeps are what tell the
    // sysop.
    EXPECT_EQ(pc.Run(c.args), 0) << c.name;
    EXPECT_EQ(Report(pc), Report(c.screen)) << c.name;
    EXPECT_EQ(pc.display.beeps, 2) << c.name;
    ExpectStatusRowsBlank(pc);
  }
}

// IRQ 16 is refused only after the drop file has been read, so by then the door knows of a caller
// on COM1. Neither the message nor its bell (0x07) may go out on that line.
TEST(StartupMessages, GoToTheLocalConsoleOnly) {
  TestPc pc(PcOptions{.com1 = true});
  pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
  pc.WriteFile("drop/door.sys", DoorSys("COM1:", "2400"));
  EXPECT_EQ(pc.Run({"k.cfg", "16"}), 0);
  EXPECT_EQ(pc.line.sent.find("Invalid"), std::string::npos);
  EXPECT_EQ(pc.line.sent.find('\x07'), std::string::npos);
}

TEST(StartupMessages, ScrolledMessagesInTheStatusRowsAreErased) {
  // The cursor starts at the bottom, as a DOS prompt leaves it.
  TestPc pc;
  // BIOS video function 02h sets the cursor, with the row in DH and the column in DL, both from 0.
  // 24 << 8 is therefore row 25, column 1, and the message printed from there scrolls the screen
  // and lands in the status rows.
  pc::Regs r;
  r.set_ah(0x02);
  r.dx = 24 << 8;
  pc.m().cpu.Int(0x10, r);
  EXPECT_EQ(pc.Run({}), 0);
  EXPECT_EQ(pc.display.beeps, 2);
  ExpectStatusRowsBlank(pc);
}

// ---- configuration --------------------------------------------------------

TEST(Configuration, FiveLines) {
  TestPc pc;
  pc.WriteFile("wwiv/CHAIN.TXT", Lines(21, {{11, "5"}, {16, "600"}, {20, "0"}, {21, "0"}}));
  pc.WriteFile("k2.cfg",
               "WWIV\r\nwwiv\r\nLine three\r\nLine four\r\n 19200 bps locked\r\nmore\r\n");
  // Only ReadConfiguration is run, because the rest of the start-up clears the window and the line
  // about the locked speed could no longer be checked.
  Outcome o = RunStep(pc, [] {
    door::CommandLine = {"k2.cfg"};
    door::ReadConfiguration();
  });
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.DropPath, "wwiv\\");
  EXPECT_EQ(Caller.ConfigLine3, "Line three");
  EXPECT_EQ(Caller.ConfigLine4, "Line four");
  EXPECT_EQ(Caller.LockedBaud, 19200);
  EXPECT_EQ(Caller.TimeLimit, 10);
  EXPECT_EQ(o.screen, Screenful({"\xFE Serial port locked at: 19200"}));
  EXPECT_EQ(pc.display.beeps, 0);
}

// The values expected are those of FiveLines. The second file mixes both kinds of line end, so the
// kind cannot be settled once for the whole file.
TEST(Configuration, LfLineEndsReadAsCrLf) {
  // As a Unix editor saves it: LF ends, and a last line with or without one.
  for (const char* cfg : {"WWIV\nwwiv\nLine three\nLine four\n 19200 bps locked\n",
                          "WWIV\nwwiv\r\nLine three\nLine four\r\n19200"}) {
    TestPc pc;
    pc.WriteFile("wwiv/CHAIN.TXT", Lines(21, {{11, "5"}, {16, "600"}, {20, "0"}, {21, "0"}}));
    pc.WriteFile("k.cfg", cfg);
    Outcome o = RunStep(pc, [] {
      door::CommandLine = {"k.cfg"};
      door::ReadConfiguration();
    });
    ASSERT_FALSE(o.ended) << o.screen;
    EXPECT_EQ(Caller.DropPath, "wwiv\\");
    EXPECT_EQ(Caller.ConfigLine3, "Line three");
    EXPECT_EQ(Caller.ConfigLine4, "Line four");
    EXPECT_EQ(Caller.LockedBaud, 19200);
    EXPECT_EQ(Caller.TimeLimit, 10);
  }
}

TEST(Configuration, TwoLinesAreEnough) {
  TestPc pc;
  pc.WriteFile("k.cfg", "rbbs\r\ndrop\\");
  pc.WriteFile("drop/DORINFO1.DEF", Lines(12, {{4, "COM0"}, {5, "0"}, {11, "1"}, {12, "20"}}));
  Outcome o = Start(pc, {"k.cfg"});
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.DropPath, "drop\\");  // no second backslash
  EXPECT_EQ(Caller.ConfigLine3, "");
  EXPECT_EQ(Caller.ConfigLine4, "");
  EXPECT_EQ(Caller.LockedBaud, 0);
  EXPECT_EQ(Caller.TimeLimit, 20);
}

// No drop file is written, so each reader fails at once and names the file it looked for. That
// name shows which reader the keyword chose, without needing a valid file of each kind. The
// keywords are in mixed case because case must not matter.
TEST(Configuration, EveryKeywordSelectsItsReader) {
  const struct {
    const char* keyword;
    const char* missing;
  } cases[] = {{"gap", "DOOR.SYS"},      {"Pcb", "PCBOARD.SYS"}, {"sf", "SFDOORS.DAT"},
               {"RBBS", "DORINFO1.DEF"}, {"wc", "CALLINFO.BBS"}, {"TriBBS", "TRIBBS.SYS"},
               {"wwiv", "CHAIN.TXT"}};
  for (const auto& c : cases) {
    TestPc pc;
    pc.WriteFile("k.cfg", std::string(c.keyword) + "\r\nd\r\n");
    EXPECT_EQ(pc.Run({"k.cfg"}), 0);
    EXPECT_EQ(Report(pc), Report({std::string("\xFE ERROR: D\\") + c.missing + " not found!"}))
        << c.keyword;
  }
}

// ---- local logon ----------------------------------------------------------

TEST(LocalLogon, AsksAgainAfterAnEmptyLine) {
  TestPc pc;
  // With /L neither the unknown BBS type nor the missing directory is an error, though the same
  // lines would end a normal start.
  pc.WriteFile("k.cfg", "nonsense\r\nno\\such\\dir\r\n");
  // Two empty answers and then a name, hence three prompts on the screen. The double blank inside
  // the name must be kept.
  pc.keys.Type(
      "\r\r"
      "Grace  Hopper\r");
  Outcome o = RunStep(pc, [] {
    door::CommandLine = {"k.cfg", "/l"};
    door::ReadConfiguration();
  });
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(o.screen, Screenful({"\xFE Local Logon",
                                 "\xFE Please enter your name: ", "\xFE Please enter your name: ",
                                 "\xFE Please enter your name: Grace  Hopper"}));
  EXPECT_EQ(Caller.UserName, "Grace  Hopper");
  EXPECT_EQ(Caller.DropPath, "no\\such\\dir");  // not completed, not used
  EXPECT_EQ(pc.display.beeps, 0);
}

// No drop file is written, so the values checked are those Caller has before a reader changes
// them. The first name is the text before the first blank, which for " Lead Blank" is nothing.
TEST(LocalLogon, RunsWithTheInitialValues) {
  const struct {
    const char* typed;
    const char* first;
  } cases[] = {{"Grace Hopper\r", "Grace"}, {"Cher\r", "Cher"}, {" Lead Blank\r", ""}};
  for (const auto& c : cases) {
    TestPc pc;
    pc.WriteFile("k.cfg", "\r\n\r\n\r\n\r\n38400\r\n");  // a locked speed, a local call
    pc.keys.Type(c.typed);
    Outcome o = Start(pc, {"k.cfg", "/L", "ignored"});
    ASSERT_FALSE(o.ended) << o.screen;
    EXPECT_EQ(Caller.FirstName, c.first);
    EXPECT_EQ(Caller.BaudRate, 0);
    EXPECT_EQ(Caller.ComPort, 0);
    EXPECT_EQ(Caller.TimeLimit, 60);
    EXPECT_TRUE(Caller.AnsiGraphics);
    EXPECT_EQ(Caller.SecurityLevel, 0);
    EXPECT_EQ(Caller.NodeNumber, 1);
    EXPECT_EQ(Caller.NonstandardIrq, 0);
    EXPECT_FALSE(door::SerialPort.IsOpen);
  }
}

// Run has to return at all for this test to pass: with no keyboard, the prompt would wait for a
// name that cannot be typed. The heading is shown before the error, so both lines are expected.
TEST(LocalLogon, WithoutALocalKeyboardEndsInsteadOfWaitingForever) {
  TestPc pc(PcOptions{.local_keyboard = false});
  pc.WriteFile("k.cfg", "GAP\r\n");
  EXPECT_EQ(pc.Run({"k.cfg", "/L"}), 0);
  EXPECT_EQ(Report(pc),
            Report({"\xFE Local Logon", "\xFE ERROR: Local logon needs the local console!"}));
  EXPECT_EQ(pc.display.beeps, 2);
  ExpectStatusRowsBlank(pc);
}

TEST(LocalCall, ADropFileLocalCallWithoutALocalKeyboardEndsAtOnce) {
  // Nobody could take the call; a caller on a line would wait on a frozen screen.
  for (bool keyboard : {false, true}) {
    TestPc pc(PcOptions{.local_keyboard = keyboard});
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("drop/DOOR.SYS", DoorSys("COM0:", "0"));
    Outcome o = Start(pc, {"k.cfg"});
    EXPECT_EQ(o.ended, !keyboard) << o.screen;
    // With a keyboard the same files start normally, and there is no message or exit to check.
    if (keyboard) continue;
    EXPECT_EQ(Report(pc), Report({door::kLocalCallNeedsConsole}));
    EXPECT_EQ(pc.display.beeps, 2);
    ExpectStatusRowsBlank(pc);
  }
}

// Times are taken from the test PC's clock, not the real one. The three rows are a local call that
// must not wait, a warning left to run out, and a warning cut short by a key after one second.
TEST(LocalCall, WiringWarningsHoldTheFirstScreenUntilAKeyOrAFewSeconds) {
  // The tmux test reads them on the sysop's screen; here: how long they stand.
  struct Case {
    const char* com;
    int64_t key_at_s;  // 0: no key
    int64_t min_s, max_s;
  };
  // A host that finds its wiring wrong for every call on a line.
  struct Mistaken : pc::CallFactsSink {
    void Facts(const pc::CallFacts&) override {}
    std::vector<std::string> WiringWarnings(const pc::CallFacts& f) override {
      // Warns only for calls on a line, so the COM0: row also shows that no warning means no
      // pause.
      if (f.local) return {};
      return {"the drop file names COM1 but KOVARI_COM1 is not set: the caller sees nothing"};
    }
  } host;
  for (const Case& c : {Case{"COM0:", 0, 0, 0},  // a local call: nothing to say
                        Case{"COM1:", 0, 3, 5}, Case{"COM1:", 1, 1, 2}}) {
    TestPc pc(PcOptions{.call_facts = &host});
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("drop/DOOR.SYS", DoorSys(c.com, "38400"));
    pc.WriteFile("KOVARI.ANS", "menu\r\n");
    int64_t start = pc.clock.NowUs();
    // The key is queued before the start with the time it is to arrive, in microseconds, because
    // Start does not return until the wait is over.
    if (c.key_at_s) pc.keys.Type(" ", start + c.key_at_s * 1000000);
    Outcome out = Start(pc, {"k.cfg"});
    ASSERT_FALSE(out.ended) << out.screen;
    int64_t took = pc.clock.NowUs() - start;
    EXPECT_GE(took, c.min_s * 1000000) << c.com << " " << c.key_at_s;
    // The extra 100000 us leave a tenth of a second for the start-up itself; for the local call,
    // whose limit is 0 s, that is all it may take.
    EXPECT_LE(took, c.max_s * 1000000 + 100000) << c.com << " " << c.key_at_s;
    EXPECT_EQ(pc.Row(1), kBlankRow);  // the window is clear for the first screen
  }
}

// The break comes with half a name typed and no Enter. The code must be 255, unlike the 0 of an
// ordinary start-up failure.
TEST(LocalLogon, CtrlBreakAtThePromptEndsWith255) {
  TestPc pc;
  pc.WriteFile("k.cfg", "GAP\r\n");
  pc.keys.Type("Jo");
  pc.keys.Break();
  EXPECT_EQ(pc.Run({"k.cfg", "/L"}), 255);
  ExpectStatusRowsBlank(pc);
}

// ---- the rest of the start-up -------------------------------------------

TEST(DoorStartup, SetsUpTheCall) {
  // Half a minute before midnight, so the 45 minutes of the call run over into the next day and
  // the logon time must still read 23:59.
  TestPc pc(PcOptions{.start_us = pc::VirtualClock::At(23, 59, 30)});
  pc.m().mux.Present(pc::Multiplex::Kind::kDesqview);
  pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
  pc.WriteFile("drop/DOOR.SYS", DoorSys("COM0:", "0"));
  Outcome o = Start(pc, {"k.cfg", "5"});
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(door::MultitaskerKind, 1);
  EXPECT_EQ(door::VideoSegment, 0xB800);
  EXPECT_EQ(Caller.UserName, "Ada Lovelace");
  EXPECT_EQ(Caller.FirstName, "Ada");
  EXPECT_EQ(Caller.NonstandardIrq, 5);
  EXPECT_EQ(door::LogonTime.Hour, 23);
  EXPECT_EQ(door::LogonTime.Minute, 59);
  EXPECT_EQ(door::MinutesLeft(), 45);
  EXPECT_FALSE(door::SnowCheck());
  EXPECT_EQ(door::CurrentAttr, 0x07);
  EXPECT_EQ(door::WindowTop(), 1);
  // The window stops at row 23 to keep the door's output from scrolling the two status rows away.
  EXPECT_EQ(door::WindowBottom(), 23);
  EXPECT_EQ(door::WindowLeft(), 1);
  EXPECT_EQ(door::WindowRight(), 80);
  EXPECT_EQ(door::WhereX(), 1);
  EXPECT_EQ(door::WhereY(), 1);
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(pc.Row(row), kBlankRow) << row;
  EXPECT_NE(pc.Row(24), kBlankRow);  // the status rows are drawn
  EXPECT_EQ(pc.m().rt.exit_proc, &door::DoorExitHandler);
}

TEST(DoorStartup, MonochromeTextMemory) {
  // Video mode 7 is monochrome text, whose memory lies at segment B000 and not at B800 as in the
  // colour modes.
  TestPc pc(PcOptions{.video_mode = 7});
  pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
  pc.WriteFile("drop/DOOR.SYS", DoorSys("COM0:", "0"));
  ASSERT_FALSE(Start(pc, {"k.cfg"}).ended);
  EXPECT_EQ(door::VideoSegment, 0xB000);
}

TEST(DoorStartup, IrqWord) {
  // A word that is no number counts as 0, and "$A" is read as hexadecimal. Larger values wrap to
  // 16 bits before the range is tested: 65541 - 65536 = 5 and -65531 + 65536 = 5, so both pass as
  // IRQ 5. "/L5" is not taken for /L, and the normal start goes on.
  const struct {
    const char* word;
    int16_t irq;
  } cases[] = {{"5", 5},
               {"0", 0},
               {"15", 15},
               {"abc", 0},
               {"$A", 10},
               {"/L5", 0},
               // a 16-bit integer before the range test
               {"65536", 0},
               {"65541", 5},
               {"-65531", 5}};
  for (const auto& c : cases) {
    TestPc pc;
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("drop/DOOR.SYS", DoorSys("COM0:", "0"));
    Outcome o = Start(pc, {"k.cfg", c.word});
    ASSERT_FALSE(o.ended) << c.word << o.screen;
    EXPECT_EQ(Caller.NonstandardIrq, c.irq) << c.word;
  }
}

TEST(DoorStartup, PortSpeedFromTheLockedSpeedOrTheDropFile) {
  // The divisor is 115200 / speed: 38400 gives 3 and 2400 gives 48. A locked speed other than 0
  // wins over the drop file's. With both 0 the port keeps the 12 it had, which is 9600.
  const struct {
    const char* locked;
    const char* baud;
    uint16_t divisor;
  } cases[] = {{"38400", "2400", 3}, {"0", "2400", 48}, {"0", "0", 12}};  // 0: left as it was
  for (const auto& c : cases) {
    TestPc pc(PcOptions{.com1 = true});
    pc.WriteFile("k.cfg", std::string("GAP\r\ndrop\r\n\r\n\r\n") + c.locked + "\r\n");
    pc.WriteFile("drop/DOOR.SYS", DoorSys("COM1:", c.baud));
    Outcome o = Start(pc, {"k.cfg"});
    ASSERT_FALSE(o.ended) << o.screen;
    EXPECT_TRUE(door::SerialPort.IsOpen);
    EXPECT_EQ(pc.m().uarts[0]->divisor(), c.divisor) << c.locked << " " << c.baud;
    // The locked speed sets the port only; BaudRate still holds what the drop file said.
    EXPECT_EQ(Caller.BaudRate, std::atoi(c.baud));
  }
}

TEST(DoorStartup, NoPortForComPortsOutsideOneToFour) {
  TestPc pc(PcOptions{.com1 = true});
  pc.WriteFile("k.cfg", "PCB\r\ndrop\r\n");
  // A record of 128 blanks with a few bytes set. The port is the character at 125 less '0', so a
  // blank gives 32 - 48 = -16, a value outside 1 to 4 that the start-up must take without opening
  // a port.
  std::string sys(128, ' ');
  sys.replace(18, 4, "2400");
  sys[23] = 1;
  sys[24] = 0;
  pc.WriteFile("drop/PCBOARD.SYS", sys);  // a blank at 125: port -16
  pc.WriteFile("drop/USERS", std::string(400, ' '));
  ASSERT_FALSE(Start(pc, {"k.cfg"}).ended);
  EXPECT_EQ(Caller.ComPort, -16);
  EXPECT_FALSE(door::SerialPort.IsOpen);
  // Still 12: had the port been set to the 2400 in the record, the divisor would be 48.
  EXPECT_EQ(pc.m().uarts[0]->divisor(), 12);
}

// ---- the exit handler -----------------------------------------------------

int g_before_runs = 0;
// These are globals because an exit handler is a plain function pointer and cannot carry captured
// variables.
int g_after_runs = 0;
pc::Runtime::ExitProc g_after_saved = nullptr;
// Names of the handlers in the order they ran; the door's must be the last entry.
std::vector<std::string> g_order;

// Takes the place of a handler that was there before the door started. It must never run, as the
// door's handler ends the chain.
void BeforeHandler() {
  ++g_before_runs;
  g_order.push_back("before");
}

// Installed after the door's, as the utility library's is: runs first and puts
// the door's back, writing on a status row that the door's handler must blank.
void AfterHandler() {
  ++g_after_runs;
  g_order.push_back("after");
  // Opens the window to rows 24 and 25, which the door's own window leaves out, so that the text
  // really lands where the door's handler has to erase it.
  door::Window(1, 24, 80, 25);
  door::ConWrite(std::string("AFTER"));
  pc::M().rt.exit_proc = g_after_saved;
}

pc::Runtime::ExitProc g_halting_saved = nullptr;
int g_spy_runs = 0;
pc::Runtime::ExitProc g_left_by_door = nullptr;
// Wraps the door's handler to count its runs, and notes the link right after the call, since only
// there can one tell what the door's handler itself left in exit_proc.
void SpyOnDoorHandler() {
  ++g_spy_runs;
  g_order.push_back("door");
  door::DoorExitHandler();
  g_left_by_door = pc::M().rt.exit_proc;
}

// One way for the program to end. The code is the one the end starts with; a handler that halts
// again may replace it.
struct EndKind {
  const char* name;
  int code;
  void (*end)(TestPc&);
};

TEST(DoorExitHandler, RunsOnceAndLastAtEveryKindOfEnd) {
  const EndKind ends[] = {
      {"halt", 0, [](TestPc&) { pc::M().rt.Halt(0); }},
      {"run-time error", 201, [](TestPc&) { pc::M().rt.RunError(201); }},
      {"ctrl-break", 255,
       [](TestPc& p) {
         // Break only leaves the request; reading a key is what makes the door act on it.
         p.keys.Break();
         door::ReadKey();
       }},
      {"halt inside a handler", 0,
       [](TestPc&) {
         // A handler that itself ends the program does not stop the chain.
         g_halting_saved = pc::M().rt.exit_proc;
         pc::M().rt.exit_proc = [] {
           g_order.push_back("halting");
           // Puts the link back before halting again, so the second Halt goes on with the rest:
           // the order becomes halting, after, door. Halt(3) also replaces the 0 the program first
           // ended with.
           pc::M().rt.exit_proc = g_halting_saved;
           pc::M().rt.Halt(3);
         };
         pc::M().rt.Halt(0);
       }},
  };
  for (const EndKind& e : ends) {
    TestPc pc(PcOptions{.com1 = true});
    // The globals outlive each round, so counts and order are cleared here.
    g_before_runs = g_after_runs = g_spy_runs = 0;
    g_order.clear();
    // Set to something other than null on purpose: the null expected below can then only come from
    // the spy having run.
    g_left_by_door = &BeforeHandler;
    pc.m().rt.exit_proc = &BeforeHandler;
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("drop/DOOR.SYS", DoorSys("COM1:", "2400"));
    int code = -1;
    // This test uses neither Run nor RunStep, so it sets up the console and catches ProgramExit
    // itself.
    door::ConsoleInit();
    try {
      door::CommandLine = {"k.cfg"};
      door::DoorStartup();
      ASSERT_EQ(pc.m().rt.exit_proc, &door::DoorExitHandler);
      // The spy takes the door's place first and AfterHandler goes on top of it, keeping the spy
      // as its saved link. Handlers run from the newest to the oldest, so the other order would
      // run the door's before the last write.
      pc.m().rt.exit_proc = &SpyOnDoorHandler;
      g_after_saved = pc.m().rt.exit_proc;
      pc.m().rt.exit_proc = &AfterHandler;
      e.end(pc);
    } catch (const pc::ProgramExit& x) {
      code = x.code;
    }
    // The table has 0 for the halting handler, the code of its first Halt; the 3 of the second is
    // what must come out.
    EXPECT_EQ(code, e.name == std::string("halt inside a handler") ? 3 : e.code) << e.name;
    EXPECT_EQ(g_spy_runs, 1) << e.name;
    EXPECT_EQ(g_before_runs, 0) << e.name;
    EXPECT_EQ(g_left_by_door, nullptr) << e.name;
    EXPECT_EQ(g_order.back(), "door") << e.name;
    EXPECT_EQ(pc.m().rt.exit_proc, nullptr);
    ExpectStatusRowsBlank(pc);
    // The cursor position counts from the window's corner, so 1,1 with the top at 24 is the start
    // of screen row 24.
    EXPECT_EQ(door::WindowTop(), 24);
    EXPECT_EQ(door::WhereX(), 1);
    EXPECT_EQ(door::WhereY(), 1);
    EXPECT_EQ(door::CurrentAttr, 0x07);
    EXPECT_FALSE(door::SerialPort.IsOpen) << e.name;
    // The port is closed but DTR must stay raised, because dropping it would make the modem hang
    // up on a caller who is going back to the BBS.
    EXPECT_TRUE(pc.line.dtr) << "DTR stays on for the BBS";
  }
}

// With no words on the command line the start-up fails at its first test. Even that early, the
// handler found in exit_proc must already have been cut off.
TEST(DoorExitHandler, AfterAStartUpFailureOnlyTheDoorsHandlerRuns) {
  TestPc pc;
  g_before_runs = 0;
  pc.m().rt.exit_proc = &BeforeHandler;
  Outcome o = Start(pc, {});
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(g_before_runs, 0);
  ExpectStatusRowsBlank(pc);
}

TEST(DoorExitHandler, ResetsTheCallersColour) {
  TestPc pc(PcOptions{.com1 = true});
  pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
  pc.WriteFile("drop/DOOR.SYS", DoorSys("COM1:", "2400"));
  Outcome o = Start(pc, {"k.cfg"});
  ASSERT_FALSE(o.ended);
  // Forgets what the start-up sent, so that an escape sequence found below can only come from the
  // exit.
  pc.line.sent.clear();
  // Yellow on blue, so there is a colour to reset; at 0x07 the exit would have no change to make.
  door::CurrentAttr = 0x1E;
  // Halt runs the exit handlers and then throws ProgramExit, which is caught here so the test can
  // look at what they did.
  try {
    pc.m().rt.Halt(0);
  } catch (const pc::ProgramExit&) {
  }
  EXPECT_NE(pc.line.sent.find("\x1b["), std::string::npos) << "colour sequence to the caller";
  EXPECT_EQ(door::CurrentAttr, 0x07);
}

TEST(WholeProgram, LocalCallThatLeavesAtOnce) {
  // Enter at the name prompt twice, then a name, then Enter at the top menu.
  TestPc pc;
  pc.WriteFile("k.cfg", "LOCAL\r\n");
  pc.keys.Type("\r\rSam Local\r\r");
  EXPECT_EQ(pc.Run({"k.cfg", "/L"}), 0);
  EXPECT_EQ(Caller.UserName, "Sam Local");
  EXPECT_EQ(pc.m().rt.exit_proc, nullptr);
  ExpectStatusRowsBlank(pc);
}

}  // namespace
