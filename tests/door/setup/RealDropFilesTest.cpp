// Drop files that real BBSes (and one door author) wrote: what the door takes
// from each, or the message it ends with.
#include <gtest/gtest.h>

#include <vector>

#include "door/base/CallerRecord.h"
#include "door/setup/DoorFixture.h"
#include "door/setup/DropFiles.h"

namespace {

using door::Caller;
using doortest::Outcome;
using doortest::RunStep;
using doortest::Screenful;
using testsupport::TestPc;

// What one drop file should leave in Caller, compared field by field after the reader returns. The
// table fills it by position, so swapping two neighbours of like type, such as SecurityLevel and
// TimeLimit, would compile without a word.
struct Expected {
  int16_t ComPort;
  int32_t BaudRate;
  int16_t NodeNumber;
  std::string UserName;
  std::string Location;
  std::string PhoneNumber;
  int16_t SecurityLevel;
  int16_t TimeLimit;
  bool AnsiGraphics;
  std::string Alias;
  bool ErrorCorrecting;
};

// One row of the table. The source name only finds the bytes in the test data; the reader meets
// them under the second name, which is why several DOOR.SYS files can stand side by side there.
struct RealFile {
  const char* source;  // in the test data
  const char* name;    // as the BBS names it
  void (*reader)();
  const char* why;
  bool fails;
  Expected want;
  const char* message;
};

// Puts one file on the test PC and runs its reader alone, with no configuration read first. The
// result comes back in two places: how the step ended is in the Outcome, and what was read is in
// the global Caller.
Outcome ReadReal(TestPc& pc, const RealFile& f) {
  std::string bytes =
      testsupport::ReadWholeFile(std::string(KOVARI_TESTDATA_DIR) + "/dropfiles/" + f.source);
  // EXPECT and not ASSERT, because a function that returns a value cannot use gtest's fatal
  // checks. An empty result most likely means a wrong file name in the table, and the source name
  // is printed to find it.
  EXPECT_FALSE(bytes.empty()) << f.source;
  // Copied: the originals are read-only, which the door takes for "not found".
  pc.WriteFile(std::string("bbs/") + f.name, bytes);
  // The closing backslash has to be given here: ReadConfiguration, which otherwise completes the
  // path, is not run.
  Caller.DropPath = "bbs\\";
  return RunStep(pc, f.reader);
}

const RealFile kRealFiles[] = {
    {"DOOR.SYS.cycon-odyssey",
     "DOOR.SYS",
     door::ReadDoorSys,
     "52-line CRLF file; COM0: makes a local call whatever line 2 says; line 19 32756 fits",
     false,
     {0, 0, 2, "CORPORAL CLEGG", "Media, PA", "215 566-4648", 255, 32756, true, "Corporal Clegg",
      false}},
    {"DOOR.SYS.edandd-handmade",
     "DOOR.SYS",
     door::ReadDoorSys,
     "31 fields, two blank lines, then comments: line 36 is a comment line, 38 is missing",
     false,
     {0, 0, 1, "John Stephenson", "Kingston, Ont", "(613)542-8848", 100, 1440, true,
      ";       that of course is not my password!)", false}},
    {"DOOR.SYS.mystic-demoscene",
     "DOOR.SYS",
     door::ReadDoorSys,
     "52 lines ended by LF alone: read as their CR LF twin",
     false,
     {1, 38400, 1, "Dexter Cellfish", "Hokksund", "", 255, 999, true, "dexter", true}},
    {"DOOR.SYS.roo-31line",
     "DOOR.SYS",
     door::ReadDoorSys,
     "31 LF-ended lines with COM4 (no colon): lines 36 and 38 are missing",
     false,
     {4, 19200, 1, "Frank Boyd", "Lsiefj", "", 9, 998, true, "", false}},
    {"DOOR.SYS.space-ace-mixed-eol",
     "DOOR.SYS",
     door::ReadDoorSys,
     "CR LF and LF mixed, read line by line; COM0: makes a local call",
     false,
     {0, 0, 1, "BEAN ZILLA", "BBS Archives", "805-493-8318", 99, 452, true, "Sysop", false}},
    {"DORINFO1.DEF.jezebel",
     "DORINFO1.DEF",
     door::ReadDorinfo,
     "12-line CRLF file; COM2 without colon, 38400 BAUD,N,8,1",
     false,
     {2, 38400, 1, "Jason Kessler", "Port Orchard, WA", "", 10, 60, true, "Jason Kessler", false}},
    {"dorinfo1.def.sonic-bbs",
     "dorinfo1.def",
     door::ReadDorinfo,
     "empty last name and location; level 0",
     false,
     {2, 2400, 1, "anubis ", "", "", 0, 19, true, "anubis ", false}},
    {"CHAIN.TXT.wwiv-1991",
     "CHAIN.TXT",
     door::ReadChainTxt,
     "seconds left \"   2259.58\": the fraction is dropped, 2259 s = 37 minutes",
     false,
     {1, 2400, 1, "MARK S. ATKINSON", "", "", 90, 37, true, "ANTONIN ARTAUD", false}},
};

// Each row gets a new TestPc, so a file written for one row cannot be found by the reader of the
// next.
TEST(RealDropFiles, WhatTheDoorReadsFromEach) {
  for (const RealFile& f : kRealFiles) {
    TestPc pc;
    Outcome o = ReadReal(pc, f);
    SCOPED_TRACE(std::string(f.source) + ": " + f.why);
    if (f.fails) {
      EXPECT_TRUE(o.ended);
      EXPECT_EQ(o.code, 0);
      EXPECT_EQ(o.screen, Screenful({f.message}));
      EXPECT_EQ(pc.display.beeps, 2);
      continue;
    }
    // Fatal, since Caller would mean little after a reader that ended the program. It leaves the
    // whole test, so the rows after a failing one are not tried.
    ASSERT_FALSE(o.ended) << o.screen;
    const Expected& w = f.want;
    EXPECT_EQ(Caller.ComPort, w.ComPort);
    EXPECT_EQ(Caller.BaudRate, w.BaudRate);
    EXPECT_EQ(Caller.NodeNumber, w.NodeNumber);
    EXPECT_EQ(Caller.UserName, w.UserName);
    EXPECT_EQ(Caller.Location, w.Location);
    EXPECT_EQ(Caller.PhoneNumber, w.PhoneNumber);
    EXPECT_EQ(Caller.SecurityLevel, w.SecurityLevel);
    EXPECT_EQ(Caller.TimeLimit, w.TimeLimit);
    EXPECT_EQ(Caller.AnsiGraphics, w.AnsiGraphics);
    EXPECT_EQ(Caller.Alias, w.Alias);
    EXPECT_EQ(Caller.ErrorCorrecting, w.ErrorCorrecting);
  }
}

// The examples shipped with the door, built by their own script from the same
// layouts: a second reading of every line map.
TEST(ExampleDropFiles, ReadAsTheirScriptIntends) {
  // Location, phone number and error correcting are not part of this table. The files are a list
  // because the PCBoard reader is given two, PCBOARD.SYS and USERS. Rows with speed 0 and port 0
  // are local calls.
  const struct {
    const char* kind;
    std::vector<const char*> files;
    void (*reader)();
    std::string UserName;
    int16_t SecurityLevel, TimeLimit;
    int32_t BaudRate;
    int16_t ComPort;
    bool AnsiGraphics;
    int16_t NodeNumber;
    std::string Alias;
  } cases[] = {
      {"gap",
       {"DOOR.SYS"},
       door::ReadDoorSys,
       "Harold Whitcombe",
       50,
       44,
       38400,
       1,
       true,
       2,
       "Harry W"},
      {"pcb",
       {"PCBOARD.SYS", "USERS"},
       door::ReadPcboardSys,
       "DELIA FONTAINE",
       20,
       47,
       14400,
       2,
       true,
       3,
       "DELIA FONTAINE"},
      {"sf",
       {"SFDOORS.DAT"},
       door::ReadSfdoors,
       "Rosa Lindqvist",
       30,
       75,
       0,
       0,
       true,
       5,
       "Rosa Lindqvist"},
      {"rbbs",
       {"DORINFO1.DEF"},
       door::ReadDorinfo,
       "MARTIN OKAFOR",
       10,
       25,
       0,
       0,
       false,
       1,
       "MARTIN OKAFOR"},
      {"wc",
       {"CALLINFO.BBS"},
       door::ReadCallinfo,
       "EUGENE TARRANT",
       40,
       33,
       9600,
       1,
       true,
       6,
       "EUGENE TARRANT"},
      {"tribbs",
       {"TRIBBS.SYS"},
       door::ReadTribbsSys,
       "Wendy Achterberg",
       60,
       90,
       0,
       0,
       true,
       4,
       "Wren"},
      {"wwiv",
       {"CHAIN.TXT"},
       door::ReadChainTxt,
       "Samuel Pryce",
       80,
       45,
       2400,
       1,
       true,
       1,
       "NIGHTHAWK"},
      {"door32",
       {"DOOR32.SYS"},
       door::ReadDoor32Sys,
       "Tomasz Wrona",
       25,
       52,
       38400,
       1,
       true,
       7,
       "twrona"},
  };
  for (const auto& c : cases) {
    TestPc pc;
    // The whole set must be on the disk before the reader runs, since one call of it reads them
    // all.
    for (const char* name : c.files)
      pc.WriteFile(std::string("ex/") + name,
                   testsupport::ReadWholeFile(std::string(KOVARI_SOURCE_DIR) +
                                              "/examples/dropfiles/" + c.kind + "/" + name));
    // Same rule as in ReadReal: the reader gets a path that already ends in a backslash.
    Caller.DropPath = "ex\\";
    Outcome o = RunStep(pc, c.reader);
    // Stops at the first kind whose reader ended, showing the message it left on the screen; a
    // mere wrong value below is reported and the loop goes on.
    ASSERT_FALSE(o.ended) << c.kind << o.screen;
    EXPECT_EQ(Caller.UserName, c.UserName) << c.kind;
    EXPECT_EQ(Caller.SecurityLevel, c.SecurityLevel) << c.kind;
    EXPECT_EQ(Caller.TimeLimit, c.TimeLimit) << c.kind;
    EXPECT_EQ(Caller.BaudRate, c.BaudRate) << c.kind;
    EXPECT_EQ(Caller.ComPort, c.ComPort) << c.kind;
    EXPECT_EQ(Caller.AnsiGraphics, c.AnsiGraphics) << c.kind;
    EXPECT_EQ(Caller.NodeNumber, c.NodeNumber) << c.kind;
    EXPECT_EQ(Caller.Alias, c.Alias) << c.kind;
  }
}

}  // namespace
