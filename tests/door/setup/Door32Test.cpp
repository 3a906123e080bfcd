// DOOR32.SYS: its eleven lines, the caller's line handed over by its handle,
// and what the sysop is told about the call (wiring warnings, the call log).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "door/base/CallerRecord.h"
#include "door/serial/Serial.h"
#include "door/setup/DoorFixture.h"
#include "door/setup/DropFiles.h"
#include "door/setup/Startup.h"
#include "door/sysop/StatusLine.h"
#include "host/line/PortWiring.h"
#include "host/system/CallLog.h"

namespace {

using door::Caller;
using doortest::Outcome;
using doortest::RunStep;
using doortest::Screenful;
using testsupport::PcOptions;
using testsupport::TestPc;

// Each line gets the end, the last one included, so the text closes with a line end. kTelnetCall
// comes out as eleven ended lines.
std::string Door32(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + eol;
  return s;
}

// The tests copy this and change single elements. The index is the file's line number less one:
// [0] is the comm type, [1] the handle and [10] the node.
const std::vector<std::string> kTelnetCall = {
    "2", "7", "57600", "Harbour Light 1.0", "12", "Nell Quist", "nq", "40", "33", "1", "4"};

// Gives out the test's line for any handle, or refuses with a reason.
class FakeHandedLines : public pc::HandedLines {
 public:
  // The call is recorded before the refusal is looked at, so a test can also check which handle
  // was asked for when the answer was no.
  pc::LineBackend* Open(Kind kind, int32_t handle, std::string* why) override {
    calls.push_back({kind, handle});
    if (!refusal.empty()) {
      *why = refusal;
      // No line comes with a refusal, only the reason in why. The door puts that reason after the
      // handle number in its error message.
      return nullptr;
    }
    return line;
  }
  struct Call {
    Kind kind;
    int32_t handle;
  };
  std::vector<Call> calls;
  std::string refusal;
  // Borrowed, not owned. The tests point it at the TestPc's own line, which exists only after the
  // TestPc has been built from the options that already carry this object.
  pc::LineBackend* line = nullptr;
};

// The log's lines as the host makes them, from the facts the door told and the
// test's own wiring.
class RecordedLog : public pc::CallLog, public pc::CallFactsSink {
 public:
  // After the options' environment and lines are set.
  void Wire(PcOptions& opt) {
    // Only the address goes into the options, so the log must live as long as the TestPc that uses
    // it. The tests declare it first for that reason.
    opt.call_log = this;
    opt.call_facts = this;
    auto node = opt.env.find("KOVARI_NODE");
    node_ = node == opt.env.end() ? "" : node->second;
    // Only the presence of KOVARI_COM1 to KOVARI_COM4 counts here, not the value. Index 0 stands
    // for COM1.
    for (int i = 0; i < 4; ++i) ports_.set[i] = opt.env.count("KOVARI_COM" + std::to_string(i + 1));
    // Only COM1's IRQ comes from the options; the other entries keep what PortWiring starts with.
    ports_.irq[0] = opt.com1_irq;
  }
  void Event(const std::string& text) override {
    // The prefix is made when the event arrives, from the facts told last. An event before the
    // door knows its caller therefore carries an empty name, as in the start-up failure cases
    // below.
    lines.push_back(host::CallLogFacts(facts_, node_) + ": " + text);
  }
  void Warning(const std::string& text) override {
    lines.push_back(host::CallLogFacts(facts_, node_) + ": warning: " + text);
  }
  void Facts(const pc::CallFacts& f) override { facts_ = f; }
  // The real wiring check runs here, but against the ports noted in Wire, so a case decides the
  // outcome by its options.
  std::vector<std::string> WiringWarnings(const pc::CallFacts& f) override {
    return host::PortWiringWarnings(f, ports_);
  }
  std::vector<std::string> lines;

 private:
  pc::CallFacts facts_;
  std::string node_;
  host::PortWiring ports_;
};

// ---- the reader ------------------------------------------------------------

TEST(Door32Sys, LineMap) {
  const struct {
    const char* why;
    std::vector<std::string> lines;
    int16_t CommType, ComPort;
    // A local call must give handle -1 and speed 0 even when the file holds 9 and 38400. A remote
    // call with speed 0 must give 38400.
    int32_t CommHandle, BaudRate;
    bool AnsiGraphics;
  } cases[] = {
      {"telnet", kTelnetCall, 2, 1, 7, 57600, true},
      {"serial, ASCII",
       {"1", "3", "2400", "BBS", "1", "Nell Quist", "nq", "40", "33", "0", "4"},
       1,
       1,
       3,
       2400,
       false},
      {"local: no port, no speed, whatever lines 2 and 3 hold",
       {"0", "9", "38400", "BBS", "1", "Nell Quist", "nq", "40", "33", "3", "4"},
       0,
       0,
       -1,
       0,
       true},
      {"a remote call with no speed: the nominal one, never a local call",
       {"2", "5", "0", "BBS", "1", "Nell Quist", "nq", "40", "33", "2", "4"},
       2,
       1,
       5,
       38400,
       true},
  };
  for (const auto& c : cases) {
    TestPc pc;
    // The reader runs alone here, with no configuration file read before it, so the test supplies
    // the folder itself, with its closing backslash.
    Caller.DropPath = "drop\\";
    // The name is written in small letters although the door speaks of DOOR32.SYS, so the case
    // also needs the lookup to disregard letter case.
    pc.WriteFile("drop/door32.sys", Door32(c.lines));
    Outcome o = RunStep(pc, door::ReadDoor32Sys);
    SCOPED_TRACE(c.why);
    // If the reader ended the door, the fields below would tell nothing, so the test stops here
    // and shows the screen.
    ASSERT_FALSE(o.ended) << o.screen;
    EXPECT_EQ(Caller.CommType, c.CommType);
    EXPECT_EQ(Caller.CommHandle, c.CommHandle);
    EXPECT_EQ(Caller.ComPort, c.ComPort);
    EXPECT_EQ(Caller.BaudRate, c.BaudRate);
    EXPECT_EQ(Caller.AnsiGraphics, c.AnsiGraphics);
    EXPECT_EQ(Caller.UserName, "Nell Quist");
    EXPECT_EQ(Caller.Alias, "nq");
    EXPECT_EQ(Caller.SecurityLevel, 40);
    EXPECT_EQ(Caller.TimeLimit, 33);
    EXPECT_EQ(Caller.NodeNumber, 4);
  }
}

// Two failures are kept apart: no file at all is "not found", while a file that is there but
// empty, short or malformed is a reading error that names the same path.
TEST(Door32Sys, MissingShortOrMalformedFilesEndWithTheUsualMessages) {
  const std::string read_failed = "\xFE ERROR reading from file: DROP\\DOOR32.SYS!";
  std::vector<std::string> ten = kTelnetCall;
  // Dropping only the node line leaves ten good lines, which shows that the eleventh is required
  // and gets no default.
  ten.pop_back();
  std::vector<std::string> bad_type = kTelnetCall;
  // 3 reads well as a number but lies outside the accepted types 0, 1 and 2, so this tests the
  // range and not the parsing.
  bad_type[0] = "3";
  std::vector<std::string> bad_handle = kTelnetCall;
  bad_handle[1] = "socket";
  std::vector<std::string> bad_node = kTelnetCall;
  bad_node[10] = "four";
  const struct {
    const char* why;
    bool present;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"missing", false, "", "\xFE ERROR: DROP\\DOOR32.SYS not found!"},
      {"empty", true, "", read_failed},
      {"ten lines", true, Door32(ten), read_failed},
      {"comm type 3", true, Door32(bad_type), read_failed},
      {"a word for the handle", true, Door32(bad_handle), read_failed},
      {"a word for the node", true, Door32(bad_node), read_failed},
  };
  for (const auto& c : cases) {
    TestPc pc;
    Caller.DropPath = "drop\\";
    // With present false no file is made. The empty case does make one, with no bytes in it, and
    // so reaches the other message.
    if (c.present) pc.WriteFile("drop/DOOR32.SYS", c.bytes);
    Outcome o = RunStep(pc, door::ReadDoor32Sys);
    SCOPED_TRACE(c.why);
    EXPECT_TRUE(o.ended);
    // Even a failed start leaves with exit code 0, so the message and the beeps are what tell it
    // from a normal end.
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.screen, Screenful({c.message}));
    EXPECT_EQ(pc.display.beeps, 2);
  }
}

// Here the reader meets stored files in place of text built by Door32. The first gives a local
// call, with handle -1 and speed 0, the second a telnet call on handle 8.
TEST(Door32Sys, TheRealTalismanFiles) {
  // LF line ends and no end after the last line, as Talisman writes them.
  const struct {
    const char* source;
    int16_t CommType;
    int32_t CommHandle, BaudRate;
    int16_t ComPort, NodeNumber;
    const char *UserName, *Alias;
  } cases[] = {
      {"door32.sys.talisman-0.51", 0, -1, 0, 0, 1, "Robbie Whiting", "aLPHA"},
      {"door32.sys.talisman-0.37", 2, 8, 38400, 1, 0, "Mason Green", "Zzzzrrr"},
  };
  for (const auto& c : cases) {
    TestPc pc;
    Caller.DropPath = "bbs\\";
    // The bytes are copied unchanged from the test data, because the line ends are part of what is
    // tested.
    pc.WriteFile("bbs/door32.sys", testsupport::ReadWholeFile(std::string(KOVARI_TESTDATA_DIR) +
                                                              "/dropfiles/" + c.source));
    Outcome o = RunStep(pc, door::ReadDoor32Sys);
    SCOPED_TRACE(c.source);
    ASSERT_FALSE(o.ended) << o.screen;
    EXPECT_EQ(Caller.CommType, c.CommType);
    EXPECT_EQ(Caller.CommHandle, c.CommHandle);
    EXPECT_EQ(Caller.BaudRate, c.BaudRate);
    EXPECT_EQ(Caller.ComPort, c.ComPort);
    // The second file gives node 0, and the reader must pass it on as it is.
    EXPECT_EQ(Caller.NodeNumber, c.NodeNumber);
    EXPECT_EQ(Caller.UserName, c.UserName);
    EXPECT_EQ(Caller.Alias, c.Alias);
    EXPECT_EQ(Caller.SecurityLevel, 100);
    EXPECT_EQ(Caller.TimeLimit, 90);
    EXPECT_TRUE(Caller.AnsiGraphics);
  }
}

// ---- the hand-over ---------------------------------------------------------

Outcome StartDoor32(TestPc& pc, const std::vector<std::string>& drop) {
  // The first line names the kind of drop file and the second its folder. Both files must be in
  // place before DoorStartup runs, as it goes from the command line to k.cfg and from there to the
  // drop file.
  pc.WriteFile("k.cfg", "Door32\r\ndrop\r\n");
  pc.WriteFile("drop/DOOR32.SYS", Door32(drop));
  // Start-up runs as one step, so an error that ends the door comes back in the Outcome, where the
  // caller can check its screen and exit code.
  return RunStep(pc, [] {
    door::CommandLine = {"k.cfg"};
    door::DoorStartup();
  });
}

TEST(Door32HandOver, ATelnetHandleBecomesCom1) {
  FakeHandedLines handed;
  PcOptions opt;
  opt.handed_lines = &handed;
  TestPc pc(opt);
  // This has to wait until pc exists, but must come before StartDoor32, since Open is called
  // during start-up.
  handed.line = &pc.line;
  Outcome o = StartDoor32(pc, kTelnetCall);
  ASSERT_FALSE(o.ended) << o.screen;
  ASSERT_EQ(handed.calls.size(), 1u);
  // Comm type 2 asks for a telnet line. The refusal test below uses type 1 and expects kSerial.
  EXPECT_EQ(handed.calls[0].kind, pc::HandedLines::Kind::kTelnet);
  EXPECT_EQ(handed.calls[0].handle, 7);
  ASSERT_NE(pc.m().uarts[0], nullptr);
  EXPECT_TRUE(door::SerialPort.IsOpen);
  EXPECT_EQ(pc.line.bps, 57600u);
  // The door reaches the caller through it.
  pc.line.sent.clear();
  door::SerialPutString("hello");
  // Sending takes time on the emulated machine. At ten bits a character, five characters at 57600
  // need about 868 microseconds, so 1000 are enough.
  pc.m().DelayUs(1000);
  EXPECT_EQ(pc.line.sent, "hello");
}

// Two reasons not to ask for a handle. With COM1 wired, the telnet call uses that line and the
// port opens; without it, the call is made local and the port stays shut.
TEST(Door32HandOver, TheSysopsCom1ComesFirstAndLocalCallsHandNothingOver) {
  for (bool sysop_line : {true, false}) {
    FakeHandedLines handed;
    PcOptions opt;
    opt.com1 = sysop_line;
    opt.handed_lines = &handed;
    TestPc pc(opt);
    std::vector<std::string> drop = kTelnetCall;
    // Only the comm type changes. The handle 7 stays in the file, so the empty call list shows
    // that a local call disregards it.
    if (!sysop_line) drop[0] = "0";
    Outcome o = StartDoor32(pc, drop);
    ASSERT_FALSE(o.ended) << o.screen;
    EXPECT_TRUE(handed.calls.empty()) << sysop_line;
    EXPECT_EQ(door::SerialPort.IsOpen, sysop_line);
  }
}

// A refusal must end the door before a port is fitted: one attempt, one message, no UART and no
// open port.
TEST(Door32HandOver, ARefusedHandleEndsWithOneLineAndNoPort) {
  FakeHandedLines handed;
  handed.refusal = "is not an open descriptor";
  PcOptions opt;
  opt.handed_lines = &handed;
  TestPc pc(opt);
  std::vector<std::string> drop = kTelnetCall;
  drop[0] = "1";
  Outcome o = StartDoor32(pc, drop);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 0);
  ASSERT_EQ(handed.calls.size(), 1u);
  EXPECT_EQ(handed.calls[0].kind, pc::HandedLines::Kind::kSerial);
  // The message is put together from the handle and the reason given by Open: "handle 7", then "is
  // not an open descriptor", then the exclamation mark.
  EXPECT_EQ(o.screen, Screenful({"\xFE ERROR: DOOR32.SYS handle 7 is not an open descriptor!"}));
  EXPECT_EQ(pc.m().uarts[0], nullptr);
  EXPECT_FALSE(door::SerialPort.IsOpen);
}

// ENiGMA writes comm type 2 with handle -1: the seed's line, then what to do.
TEST(Door32HandOver, NoHandleAtAllSaysToWireTheLine) {
  FakeHandedLines handed;
  handed.refusal = "is not an open descriptor";
  RecordedLog log;
  PcOptions opt;
  opt.handed_lines = &handed;
  // Must come before the TestPc is built, as the options carry the log to it.
  log.Wire(opt);
  TestPc pc(opt);
  std::vector<std::string> drop = kTelnetCall;
  drop[1] = "-1";
  Outcome o = StartDoor32(pc, drop);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 0);
  const std::string more =
      "  The BBS passed no line: wire it with KOVARI_COM1 (stdio, connect:PORT or fd:N).";
  // Handle -1 brings a second line of advice that the refusal of handle 7 above does not.
  EXPECT_EQ(o.screen,
            Screenful({"\xFE ERROR: DOOR32.SYS handle -1 is not an open descriptor!", more}));
  EXPECT_EQ(pc.display.beeps, 2);
  ASSERT_FALSE(log.lines.empty());
  // The log holds both screen lines as one entry. substr(2) takes off the two spaces that indent
  // the advice on the screen, since a single space joins the parts in the log.
  EXPECT_NE(log.lines.back().find(": end: ERROR: DOOR32.SYS handle -1 is not an open descriptor! " +
                                  more.substr(2) + ", exit code 0"),
            std::string::npos)
      << log.lines.back();
}

// ---- warnings and the call log ---------------------------------------------

struct WiringCase {
  const char* why;
  std::map<std::string, std::string> env;
  bool com1;
  // The IRQ the test's line is on. The door listens on the one from its command line, so a case
  // makes a mismatch by changing either side.
  int com1_irq;
  std::vector<std::string> args;
  // The port keeps the form "COM1:", as the test takes the digit at index 3 for the expected
  // facts. A speed of "0" makes the call local.
  std::string door_sys_com, door_sys_baud;
  // Whether KOVARI.ANS is written. Without it start-up adds the warning about empty menus.
  bool screens;
  std::vector<std::string> warnings;  // after the call's facts and ": warning: "
};

std::string DoorSys(const std::string& com, const std::string& baud) {
  // The keys are line numbers in DOOR.SYS: port, speed, node 2, the name Ada, level 1 and 45
  // minutes. The tests below expect these values back in the call's facts.
  return doortest::Lines(38, {{1, com}, {2, baud}, {4, "2"}, {10, "Ada"}, {15, "1"}, {19, "45"}});
}

// The whole log is compared, not searched. A warning said twice, one too many, or one after the
// start line fails the case.
TEST(CallEvents, WiringMistakesAreSaidOnceBeforeTheCallStarts) {
  const WiringCase cases[] = {
      {"all well", {}, true, 4, {"k.cfg"}, "COM1:", "2400", true, {}},
      {"COM1 wired, call local",
       {{"KOVARI_COM1", "listen:2323"}},
       true,
       4,
       {"k.cfg"},
       "COM0:",
       "0",
       true,
       {"KOVARI_COM1 is set but the drop file makes the call local: the caller sees nothing"}},
      {"COM2 named, no line",
       {},
       true,
       4,
       {"k.cfg"},
       "COM2:",
       "2400",
       true,
       {"the drop file names COM2 but KOVARI_COM2 is not set: the caller sees nothing"}},
      {"IRQ word 5, line on 4",
       {},
       true,
       4,
       {"k.cfg", "5"},
       "COM1:",
       "2400",
       true,
       {"the door listens on IRQ 5 but COM1's line is on IRQ 4: the caller's keys never arrive "
        "(give the IRQ word and irq= the same number)"}},
      {"irq=7 without the word",
       {},
       true,
       7,
       {"k.cfg"},
       "COM1:",
       "2400",
       true,
       {"the door listens on IRQ 4 but COM1's line is on IRQ 7: the caller's keys never arrive "
        "(give the IRQ word and irq= the same number)"}},
      {"no top menu",
       {},
       true,
       4,
       {"k.cfg"},
       "COM1:",
       "2400",
       false,
       {"no KOVARI.ANS in the door's folder FOLDER: the menus stay empty (cd to the screens "
        "folder or set KOVARI_SCREENS)"}},
  };
  for (const WiringCase& c : cases) {
    RecordedLog log;
    PcOptions opt;
    opt.env = c.env;
    opt.com1 = c.com1;
    opt.com1_irq = c.com1_irq;
    // Wire copies the environment and the IRQ, so it must come after both are set.
    log.Wire(opt);
    TestPc pc(opt);
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("drop/DOOR.SYS", DoorSys(c.door_sys_com, c.door_sys_baud));
    if (c.screens) pc.WriteFile("KOVARI.ANS", "menu\r\n");
    Outcome o = RunStep(pc, [&] {
      door::CommandLine = c.args;
      door::DoorStartup();
    });
    SCOPED_TRACE(c.why);
    ASSERT_FALSE(o.ended) << o.screen;
    std::vector<std::string> want;
    // The prefix each line must have. With "COM2:" and 2400 it is: node 2 caller "Ada" line COM2
    // 2400.
    std::string facts = c.door_sys_baud == "0" ? "node 2 caller \"Ada\" line local"
                                               : "node 2 caller \"Ada\" line COM" +
                                                     c.door_sys_com.substr(3, 1) + " 2400";
    // The test's folder is not known in advance, so the text is built from the running machine.
    // Drive number 0 gives A, 2 gives C.
    const std::string folder = std::string(1, static_cast<char>('A' + pc.m().dos.CurrentDrive())) +
                               ":\\" + pc.m().dos.GetCurrentDir() + " (the host's " + pc.cwd + ")";
    // Taken by value, so that FOLDER can be replaced without touching the table.
    for (std::string w : c.warnings) {
      if (size_t at = w.find("FOLDER"); at != std::string::npos) w.replace(at, 6, folder);
      want.push_back(facts + ": warning: " + w);
    }
    // The start line stands last: the warnings have to be in the log before the call begins.
    want.push_back(facts + ": start");
    EXPECT_EQ(log.lines, want);
  }
}

// Files written the Unix way are read as their DOS twins and are nothing to warn of.
TEST(CallEvents, LfLineEndsAreNoWarning) {
  // No sysop's port is set and the call is local, so a warning could only come from the files
  // themselves.
  RecordedLog log;
  PcOptions opt;
  log.Wire(opt);
  TestPc pc(opt);
  pc.WriteFile("KOVARI.ANS", "menu\r\n");
  // The format word is in small letters as well, and must still choose the same reader as GAP.
  pc.WriteFile("k.cfg", "gap\ndrop\n");
  pc.WriteFile(
      "drop/door.sys",
      doortest::Lines(38, {{1, "COM0:"}, {2, "0"}, {4, "2"}, {10, "Ada"}, {15, "1"}, {19, "45"}},
                      "\n"));
  ASSERT_FALSE(RunStep(pc, [] {
                 door::CommandLine = {"k.cfg"};
                 door::DoorStartup();
               }).ended);
  EXPECT_EQ(log.lines, std::vector<std::string>{"node 2 caller \"Ada\" line local: start"});
}

// What each log line says after the call's facts.
std::vector<std::string> AfterFacts(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // The search for the colon begins at " line ", past the caller's name, so a colon in the name
  // does not cut the line early. A line ending in "line local: start" gives "start".
  for (const std::string& l : lines) out.push_back(l.substr(l.find(": ", l.find(" line ")) + 2));
  return out;
}

// A DOS path that leads nowhere: the seed's message stays as it is, and the log's
// warnings name the host file the door tried and what its drive lacks.
TEST(CallEvents, DosPathsNameTheHostFileAndTheDrive) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string line2;
    std::map<std::string, std::string> env;
    // A null pointer means no DOOR.SYS is written. "drop/other" makes the folder exist without the
    // file, which tells a missing file from a missing folder.
    const char* door_sys;  // where DOOR.SYS is put under the test's folder, if anywhere
    // Counts only where a file is written, so the cases without one hold 0.
    mode_t mode;
    std::vector<std::string> lines;  // CWD: the test's folder
  } cases[] = {
      {"no drop-file folder",
       {"k.cfg"},
       "drop",
       {},
       nullptr,
       0,
       {"warning: DROP\\DOOR.SYS is the host's CWD/drop/door.sys: no folder CWD/drop",
        "end: ERROR: DROP\\DOOR.SYS not found!, exit code 0"}},
      {"no drop file in its folder",
       {"k.cfg"},
       "drop",
       {},
       "drop/other",
       0644,
       {"warning: DROP\\DOOR.SYS is the host's CWD/drop/door.sys: no such file",
        "end: ERROR: DROP\\DOOR.SYS not found!, exit code 0"}},
      {"a read-only drop file",
       {"k.cfg"},
       "drop",
       {},
       "drop/DOOR.SYS",
       0444,
       {"warning: DROP\\DOOR.SYS is the host's CWD/drop/DOOR.SYS: read-only, and the door must be "
        "allowed to write it (though it only reads it)",
        "end: ERROR: DROP\\DOOR.SYS not found!, exit code 0"}},
      {"an unmapped drive",
       {"k.cfg"},
       "q:\\node1",
       {},
       nullptr,
       0,
       {"warning: drive Q: has no host folder: set KOVARI_DRIVE_Q to the folder it stands for; the "
        "drop file's folder Q:\\NODE1\\ is on it",
        "end: ERROR: Q:\\NODE1\\DOOR.SYS not found!, exit code 0"}},
      {"a drive whose folder is missing",
       {"k.cfg"},
       "Q:\\NODE1",
       {{"KOVARI_DRIVE_Q", "CWD/gone"}},
       nullptr,
       0,
       {"warning: drive Q: is the host's CWD/gone (KOVARI_DRIVE_Q), but it does not exist; the "
        "drop file's folder Q:\\NODE1\\ is on it",
        "warning: Q:\\NODE1\\DOOR.SYS is the host's CWD/gone/NODE1/door.sys: no folder CWD/gone",
        "end: ERROR: Q:\\NODE1\\DOOR.SYS not found!, exit code 0"}},
      {"a drive the call does not use, whose folder is a file; the call goes on",
       {"k.cfg"},
       "drop",
       {{"KOVARI_DRIVE_X", "CWD/k.cfg"}},
       "drop/DOOR.SYS",
       0644,
       {"warning: drive X: is the host's CWD/k.cfg (KOVARI_DRIVE_X), which is no folder", "start",
        "end: the caller left the door, exit code 0"}},
      {"a number line without a number",
       {"k.cfg"},
       "drop",
       {},
       "drop/DOOR.SYS",
       0644,
       {"warning: DROP\\DOOR.SYS is the host's CWD/drop/DOOR.SYS",
        "end: ERROR: Could not read from file: DROP\\DOOR.SYS, exit code 0"}},
      {"no configuration file",
       {"none.cfg"},
       "drop",
       {},
       nullptr,
       0,
       {"warning: the configuration file 'none.cfg' is the host's CWD/none.cfg: no such file",
        "end: ERROR: Unable to open file 'none.cfg'!, exit code 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The folder is made before the TestPc, because its path must already stand in the drive
    // variables when the options are handed over.
    const std::string cwd = testsupport::MakeTempDir();
    // Puts the real folder in for each CWD in the text; some expected lines name it twice.
    auto at_cwd = [&](std::string s) {
      for (size_t at; (at = s.find("CWD")) != std::string::npos;) s.replace(at, 3, cwd);
      return s;
    };
    RecordedLog log;
    PcOptions opt;
    opt.cwd = cwd;
    for (const auto& [k, v] : c.env) opt.env[k] = at_cwd(v);
    // Wire comes after the loop that fills the environment, since it reads the variables there and
    // then.
    log.Wire(opt);
    TestPc pc(opt);
    pc.WriteFile("KOVARI.ANS", "menu\r\n");
    pc.WriteFile("k.cfg", "GAP\r\n" + c.line2 + "\r\n");
    if (c.door_sys) {
      std::string bytes = DoorSys("COM0:", "0");
      // The case is picked by its description, so rewording it would turn the damage off. The
      // first 2 that ends a line becomes x, which leaves a word where a number belongs.
      if (std::string(c.why).find("number") != std::string::npos)
        bytes.replace(bytes.find("2\r\n"), 1, "x");
      pc.WriteFile(c.door_sys, bytes);
      // The mode is set after writing, as a file already at 0444 could refuse the test's own
      // bytes.
      chmod((cwd + "/" + c.door_sys).c_str(), c.mode);
    }
    // A key for the warnings shown before the first screen, then ENTER leaves.
    pc.keys.Type(" ", pc.clock.NowUs() + 1000000);
    // The keys are timed on the emulated clock, one second and two seconds from now. Start-up
    // failures end without needing them.
    pc.keys.Type("\r", pc.clock.NowUs() + 2000000);
    EXPECT_EQ(pc.Run(c.args), 0);
    std::vector<std::string> want;
    for (const std::string& l : c.lines) want.push_back(testsupport::HostPath(at_cwd(l)));
    // Exact and in order: the warnings that explain a path come before the end line with the
    // door's own message.
    EXPECT_EQ(AfterFacts(log.lines), want);
  }
}

// Two nodes of a board whose drop file names none must not both log node 1.
TEST(CallEvents, TheSysopsNodeNamesEveryLine) {
  const struct {
    const char* why;
    // An empty string means the variable is not set at all, so the number comes from the drop
    // file.
    std::string node;  // KOVARI_NODE
    bool drop_file;
    std::string facts;
  } cases[] = {
      {"the drop file's node", "", true, "node 2 caller \"Ada\" line local"},
      {"KOVARI_NODE before the drop file's", "5", true, "node 5 caller \"Ada\" line local"},
      {"a start-up failure", "5", false, "node 5 caller \"\" line local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RecordedLog log;
    PcOptions opt;
    if (!c.node.empty()) opt.env["KOVARI_NODE"] = c.node;
    log.Wire(opt);
    TestPc pc(opt);
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("KOVARI.ANS", "menu\r\n");
    // Without the file the door fails before it has a caller, yet its log lines must already carry
    // the sysop's node.
    if (c.drop_file) pc.WriteFile("drop/DOOR.SYS", DoorSys("COM0:", "0"));
    pc.keys.Type("\r", pc.clock.NowUs() + 2000000);
    EXPECT_EQ(pc.Run({"k.cfg"}), 0);
    ASSERT_FALSE(log.lines.empty());
    // All lines are checked, warnings and the end included. The two characters beyond the facts
    // are the colon and space, so a longer prefix that merely begins the same does not pass.
    for (const std::string& l : log.lines)
      EXPECT_EQ(l.substr(0, c.facts.size() + 2), c.facts + ": ");
  }
}

TEST(CallEvents, EveryEndIsLoggedWithItsReasonAndExitCode) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    bool drop_file;
    // With no drop file and no KOVARI_NODE the line says node 1 with an empty name. Once DOOR.SYS
    // is read it says node 2 and Ada.
    std::string last_line;
  } cases[] = {
      {"start-up failure before the call",
       {"k.cfg"},
       false,
       "node 1 caller \"\" line local: end: ERROR: DROP\\DOOR.SYS not found!, exit code 0"},
      {"the caller leaves at the top menu",
       {"k.cfg"},
       true,
       "node 2 caller \"Ada\" line local: end: the caller left the door, exit code 0"},
  };
  for (const auto& c : cases) {
    RecordedLog log;
    PcOptions opt;
    log.Wire(opt);
    TestPc pc(opt);
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("KOVARI.ANS", "menu\r\n");
    if (c.drop_file) pc.WriteFile("drop/DOOR.SYS", DoorSys("COM0:", "0"));
    pc.keys.Type("\r", pc.clock.NowUs() + 2000000);
    EXPECT_EQ(pc.Run(c.args), 0) << c.why;
    ASSERT_FALSE(log.lines.empty()) << c.why;
    // Only the last line is compared, so this also shows that nothing is logged after the end.
    EXPECT_EQ(log.lines.back(), c.last_line) << c.why;
  }
}

// The host learns the call from the door's facts alone: who and on what after
// start-up, the minutes as each refresh of the status rows counts them, the port
// given back and the reason at the end.
TEST(CallFacts, TheDoorTellsTheCallAsItGoes) {
  PcOptions opt;
  opt.com1 = true;
  TestPc pc(opt);
  pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
  pc.WriteFile("KOVARI.ANS", "menu\r\n");
  std::string drop = DoorSys("COM1:", "2400");
  // A name of two words shows that the space survives into the facts.
  drop.replace(drop.find("Ada"), 3, "Ada Lovelace");
  pc.WriteFile("drop/DOOR.SYS", drop);
  EXPECT_FALSE(pc.facts.last().line_open);
  ASSERT_FALSE(RunStep(pc, [] {
                 door::CommandLine = {"k.cfg", "5"};
                 door::DoorStartup();
               }).ended);
  // A copy, which later facts do not change. It is filled again after the end.
  pc::CallFacts f = pc.facts.last();
  EXPECT_TRUE(f.known);
  EXPECT_EQ(f.node, 2);
  EXPECT_EQ(f.caller, "Ada Lovelace");
  EXPECT_EQ(f.level, 1);
  EXPECT_FALSE(f.local);
  EXPECT_EQ(f.speed, 2400);
  EXPECT_EQ(f.com_port, 1);
  EXPECT_EQ(f.irq, 5);  // the IRQ word
  EXPECT_TRUE(f.line_open);
  EXPECT_EQ(f.minutes_left, 45);

  // Counting the facts told so far shows that a redraw within the same minute sends none.
  size_t told = pc.facts.seen.size();
  door::DrawStatusLine(false);  // the same minute: nothing new to tell
  EXPECT_EQ(pc.facts.seen.size(), told);
  // Three minutes and one second: the extra second carries the clock past the third minute, and 45
  // becomes 42.
  pc.clock.Advance(int64_t{3} * 60 * 1000000 + 1000000);
  door::DrawStatusLine(false);
  EXPECT_EQ(pc.facts.last().minutes_left, 42);
  // The help layout shows no count, but the minutes still run.
  door::StatusHelp = true;
  // One more minute makes four minutes and one second since the start, so 41 are left.
  pc.clock.Advance(int64_t{60} * 1000000);
  door::DrawStatusLine(true);
  EXPECT_EQ(pc.facts.last().minutes_left, 41);

  // Halt is called with no message, so the end reason must be the general one.
  Outcome end = RunStep(pc, [] { pc::M().rt.Halt(0); });
  ASSERT_TRUE(end.ended);
  f = pc.facts.last();
  // Ending closes the line but must not wipe the rest: the caller's name is still there for the
  // log's last entry.
  EXPECT_FALSE(f.line_open);
  EXPECT_EQ(f.end_reason, "the door ended");
  EXPECT_EQ(f.caller, "Ada Lovelace");
  EXPECT_EQ(pc.m().Screen().status, nullptr);  // the status rows went with the end
}

// A local call opens no port; a remote call on a port with no UART behind it finds
// none: in both the console's caller is the only one.
TEST(CallFacts, TheLineIsOpenOnlyWhereAUartAnswers) {
  const struct {
    const char* why;
    const char* com;
    const char* baud;
    bool com1;
    // Two separate facts. The third case is remote and still has no open line, so neither can be
    // worked out from the other.
    bool local, line_open;
  } cases[] = {
      {"a local call", "COM0:", "0", true, true, false},
      {"a call on COM1's line", "COM1:", "2400", true, false, true},
      {"COM1 named, nothing behind it", "COM1:", "2400", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PcOptions opt;
    opt.com1 = c.com1;
    TestPc pc(opt);
    pc.WriteFile("k.cfg", "GAP\r\ndrop\r\n");
    pc.WriteFile("KOVARI.ANS", "menu\r\n");
    pc.WriteFile("drop/DOOR.SYS", DoorSys(c.com, c.baud));
    pc.keys.Type(" ", pc.clock.NowUs() + 1000000);  // past a warning, if any
    ASSERT_FALSE(RunStep(pc, [] {
                   door::CommandLine = {"k.cfg"};
                   door::DoorStartup();
                 }).ended);
    EXPECT_EQ(pc.facts.last().local, c.local);
    EXPECT_EQ(pc.facts.last().line_open, c.line_open);
  }
}

}  // namespace
