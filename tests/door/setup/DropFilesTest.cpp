// The seven drop-file readers: each line map with distinct values on its lines,
// the messages of the three failure stages, and the edge cases of each kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "door/base/CallerRecord.h"
#include "door/base/TextFile.h"
#include "door/setup/DoorFixture.h"
#include "door/setup/DropFiles.h"

namespace {

using door::Caller;
using doortest::Lines;
using doortest::Outcome;
using doortest::RunStep;
using doortest::Screenful;
using testsupport::TestPc;

// The reader under test finds its file through the global Caller record, so the fixture only has
// to point DropPath at a folder and put bytes there. pc_ is a member and is therefore built before
// the constructor body sets DropPath. GoogleTest makes a new fixture object for each TEST_F.
class DropFileTest : public ::testing::Test {
 protected:
  // The path is in DOS form with its closing backslash, since the file name is put straight after
  // it; the same folder is "drop/" when a test writes the file.
  DropFileTest() { Caller.DropPath = "drop\\"; }
  // Writes the bytes as they are, then runs the reader on a newly initialised console. A loop can
  // call it again with the same name, but the Caller record has to be reset by hand between such
  // calls.
  Outcome Read(const std::string& file, const std::string& bytes, void (*reader)()) {
    pc_.WriteFile("drop/" + file, bytes);
    return RunStep(pc_, reader);
  }
  // Compares the whole screen, not just the message row: Screenful pads the message to 80 columns
  // and fills up to 25 rows with blanks, so a second message or stray output fails too. A fatal
  // set-up error ends with exit code 0 and two beeps.
  void ExpectEndsWith(const Outcome& o, const std::string& message) {
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.screen, Screenful({message}));
    EXPECT_EQ(pc_.display.beeps, 2);
  }
  TestPc pc_;
};

// ---- DOOR.SYS ------------------------------------------------------------

TEST_F(DropFileTest, DoorSysLineMap) {
  // The file is longer than the 38 lines the reader needs, so this also shows that surplus lines
  // do no harm. Each wanted line has a value of its own, which makes a swap of two fields visible.
  Outcome o = Read("DOOR.SYS",
                   Lines(52, {{1, "COM2:"},
                              {2, "19200"},
                              {4, "3"},
                              {10, "Ada Lovelace"},
                              {11, "London"},
                              {12, "555-0100"},
                              {15, "77"},
                              {19, "45"},
                              {20, "GR"},
                              {36, "Countess"},
                              {38, "Y"}}),
                   door::ReadDoorSys);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.ComPort, 2);
  EXPECT_EQ(Caller.BaudRate, 19200);
  EXPECT_EQ(Caller.NodeNumber, 3);
  EXPECT_EQ(Caller.UserName, "Ada Lovelace");
  EXPECT_EQ(Caller.Location, "London");
  EXPECT_EQ(Caller.PhoneNumber, "555-0100");
  EXPECT_EQ(Caller.SecurityLevel, 77);
  EXPECT_EQ(Caller.TimeLimit, 45);
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.Alias, "Countess");
  EXPECT_TRUE(Caller.ErrorCorrecting);
  // Success has to be silent: no beep and an untouched screen.
  EXPECT_EQ(pc_.display.beeps, 0);
  EXPECT_EQ(o.screen, Screenful({}));
}

TEST_F(DropFileTest, DoorSysComZeroSkipsTheSpeedLine) {
  // Line 2 is not even looked at: text there is no failure.
  Outcome o =
      Read("DOOR.SYS", Lines(38, {{1, "COM0:"}, {2, "fast"}, {4, "1"}, {15, "5"}, {19, "9"}}),
           door::ReadDoorSys);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.ComPort, 0);
  EXPECT_EQ(Caller.BaudRate, 0);
  EXPECT_EQ(Caller.TimeLimit, 9);
}

// The flags are compared as whole lines: lower case or one trailing blank makes them false, as
// does an empty line.
TEST_F(DropFileTest, DoorSysComparisonsAreExact) {
  const struct {
    const char* line20;
    const char* line38;
    bool ansi, ec;
  } cases[] = {{"GR", "Y", true, true},
               {"gr", "y", false, false},
               {"NG", "N", false, false},
               {"GR ", "Y ", false, false},
               {"", "", false, false}};
  for (const auto& c : cases) {
    // Caller is global and outlives a run, so without the reset a true left by the first case
    // could pass for the result of a later one. The drop path is part of the same record and is
    // set again afterwards.
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    Outcome o = Read("DOOR.SYS",
                     Lines(38, {{1, "COM1:"},
                                {2, "2400"},
                                {4, "1"},
                                {15, "1"},
                                {19, "1"},
                                {20, c.line20},
                                {38, c.line38}}),
                     door::ReadDoorSys);
    ASSERT_FALSE(o.ended) << c.line20;
    EXPECT_EQ(Caller.AnsiGraphics, c.ansi) << c.line20;
    EXPECT_EQ(Caller.ErrorCorrecting, c.ec) << c.line38;
  }
}

TEST_F(DropFileTest, DoorSysEmptySpeedLineShiftsEveryLaterLine) {
  // The speed comes from line 3, the node from line 5, and so on.
  Outcome o = Read("DOOR.SYS",
                   Lines(40, {{1, "COM1:"},
                              {2, ""},
                              {3, "9600"},
                              {4, "x"},
                              {5, "4"},
                              {11, "Shifted Name"},
                              {16, "12"},
                              {20, "33"},
                              {21, "GR"}}),
                   door::ReadDoorSys);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.BaudRate, 9600);
  EXPECT_EQ(Caller.NodeNumber, 4);
  EXPECT_EQ(Caller.UserName, "Shifted Name");
  EXPECT_EQ(Caller.SecurityLevel, 12);
  EXPECT_EQ(Caller.TimeLimit, 33);
  EXPECT_TRUE(Caller.AnsiGraphics);
}

// Numbers are read at 32 bits and then cut to the width of the field, with no range error. 65537
// is 0x10001 and leaves 1; 65535 is 0xFFFF, which is -1 as a signed 16-bit value; 0x802D has its
// top bit set and comes out as 32813 - 65536 = -32723.
TEST_F(DropFileTest, DoorSysSixteenBitFieldsKeepTheLowBits) {
  Outcome o = Read("DOOR.SYS",
                   Lines(38, {{1, "COM1:"},
                              {2, "115200"},
                              {4, "65537"},
                              {15, "65535"},
                              {19, "98349"}}),  // 98349 = 0x1802D
                   door::ReadDoorSys);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.BaudRate, 115200);  // 32 bits keep it
  EXPECT_EQ(Caller.NodeNumber, 1);
  EXPECT_EQ(Caller.SecurityLevel, -1);
  EXPECT_EQ(Caller.TimeLimit, 0x802D - 0x10000);
}

// Numbers follow the Pascal form, where a dollar sign starts hexadecimal and a minus may stand
// before it: $960 is 2400 and $3C is 60.
TEST_F(DropFileTest, DoorSysHexadecimalNumbers) {
  Outcome o =
      Read("DOOR.SYS", Lines(38, {{1, "COM1:"}, {2, "$960"}, {4, "$A"}, {15, "-$1"}, {19, "$3C"}}),
           door::ReadDoorSys);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.BaudRate, 0x960);
  EXPECT_EQ(Caller.NodeNumber, 10);
  EXPECT_EQ(Caller.SecurityLevel, -1);
  EXPECT_EQ(Caller.TimeLimit, 60);
}

TEST_F(DropFileTest, ShortFileIsNoFailure) {
  Outcome o = Read("DOOR.SYS", Lines(12, {{1, "COM3"}, {2, "1200"}, {4, "2"}, {10, "Short"}}),
                   door::ReadDoorSys);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.ComPort, 3);
  EXPECT_EQ(Caller.UserName, "Short");
  EXPECT_EQ(Caller.SecurityLevel, 0);
  EXPECT_EQ(Caller.TimeLimit, 0);
  EXPECT_EQ(Caller.Alias, "");
}

// Only the fourth character counts; the three before it and what follows are not checked, so
// "XYZ7junk" gives 7. A line that is too short, or has no digit in that place, gives 0. In " COM1"
// the leading blank moves the M to fourth place, hence 0.
TEST_F(DropFileTest, ComPortFromTheFourthCharacter) {
  const struct {
    const char* line;
    int16_t port;
  } cases[] = {{"COM2:", 2}, {"COM4", 4}, {"com9", 9}, {"XYZ7junk", 7},
               {"COMX", 0},  {"COM", 0},  {"", 0},     {" COM1", 0}};
  for (const auto& c : cases) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    Outcome o = Read("DORINFO1.DEF", Lines(12, {{4, c.line}, {5, "0"}, {11, "1"}, {12, "1"}}),
                     door::ReadDorinfo);
    ASSERT_FALSE(o.ended) << c.line;
    EXPECT_EQ(Caller.ComPort, c.port) << c.line;
  }
}

// ---- DORINFO1.DEF --------------------------------------------------------

TEST_F(DropFileTest, DorinfoLineMap) {
  Outcome o = Read("dorinfo1.def",
                   Lines(14, {{4, "COM2"},
                              {5, "14400 BAUD,N,8,1"},
                              {7, "GRACE"},
                              {8, "HOPPER"},
                              {9, "ARLINGTON, VA"},
                              {10, "1"},
                              {11, "25"},
                              {12, "50"}}),
                   door::ReadDorinfo);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.ComPort, 2);
  EXPECT_EQ(Caller.BaudRate, 14400);
  // First and last name are on separate lines and are joined with one blank. The file has no alias
  // of its own, so the full name serves for both.
  EXPECT_EQ(Caller.UserName, "GRACE HOPPER");
  EXPECT_EQ(Caller.Alias, "GRACE HOPPER");
  EXPECT_EQ(Caller.Location, "ARLINGTON, VA");
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.SecurityLevel, 25);
  EXPECT_EQ(Caller.TimeLimit, 50);
  // Not in this file: initial values.
  EXPECT_EQ(Caller.NodeNumber, 1);
  EXPECT_EQ(Caller.PhoneNumber, "");
  EXPECT_FALSE(Caller.ErrorCorrecting);
}

TEST_F(DropFileTest, DorinfoZeroBaudAndEmptyLastName) {
  Outcome o = Read("DORINFO1.DEF",
                   Lines(12, {{4, "COM1"},
                              {5, "0 BAUD,N,8,1"},
                              {7, "anubis"},
                              {8, ""},
                              {10, "0"},
                              {11, "0"},
                              {12, "19"}}),
                   door::ReadDorinfo);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.BaudRate, 0);
  // The joining blank is added even when the last name is empty, and it is not trimmed: the name
  // is seven characters long, not six.
  EXPECT_EQ(Caller.UserName, "anubis ");
  EXPECT_FALSE(Caller.AnsiGraphics);
}

// ENiGMA writes 2 for its ANSI callers; only 1 and 2 are ANSI.
TEST_F(DropFileTest, DorinfoGraphicsOneAndTwoAreAnsi) {
  // The line is compared as text, not read as a number, which is why " 2" is false although its
  // value would be 2, and why an empty line is no error.
  const struct {
    const char* line10;
    bool ansi;
  } cases[] = {{"0", false}, {"1", true}, {"2", true}, {"3", false}, {" 2", false}, {"", false}};
  for (const auto& c : cases) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    Outcome o = Read("DORINFO1.DEF",
                     Lines(12, {{4, "COM1"}, {5, "38400"}, {10, c.line10}, {11, "10"}, {12, "30"}}),
                     door::ReadDorinfo);
    ASSERT_FALSE(o.ended) << c.line10 << o.screen;
    EXPECT_EQ(Caller.AnsiGraphics, c.ansi) << "line 10: '" << c.line10 << "'";
  }
}

// ---- CHAIN.TXT -----------------------------------------------------------

TEST_F(DropFileTest, ChainTxtLineMap) {
  Outcome o = Read("chain.txt",
                   Lines(30, {{2, "NIGHTOWL"},
                              {3, "Linus Pauling"},
                              {11, "80"},
                              {14, "1"},
                              {16, "2700"},
                              {20, "9600"},
                              {21, "2"}}),
                   door::ReadChainTxt);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.Alias, "NIGHTOWL");
  EXPECT_EQ(Caller.UserName, "Linus Pauling");
  EXPECT_EQ(Caller.SecurityLevel, 80);
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.TimeLimit, 45);
  EXPECT_EQ(Caller.BaudRate, 9600);
  EXPECT_EQ(Caller.ComPort, 2);
  EXPECT_EQ(Caller.NodeNumber, 1);
  EXPECT_EQ(Caller.Location, "");
}

// Seconds become minutes by division by 60 with the fraction dropped toward zero: 3599 gives 59,
// and -150 gives -2, not -3. Leading blanks and decimals are accepted, so "   2259.58" gives 37.
// The cut to 16 bits comes after the division: 40000 seconds give 666 although 40000 does not fit
// a signed 16-bit number, and 3932220 / 60 = 65537 keeps 1.
TEST_F(DropFileTest, ChainTxtSecondsLeft) {
  const struct {
    const char* line16;
    int16_t minutes;
  } cases[] = {
      {"3599", 59},
      {"59", 0},
      {"-150", -2},
      {"   2259.58", 37},
      {"3600.99", 60},
      // Taken whole beyond 16 bits: a day and more of a WWIV level's time per logon.
      {"32767", 546},
      {"32768", 546},
      {"40000", 666},
      {"65535", 1092},
      {"86400", 1440},
      // The minutes keep their low 16 bits: 65536 minutes read as 0.
      {"3932160", 0},
      {"3932220", 1},
  };
  for (const auto& c : cases) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    Outcome o = Read("CHAIN.TXT", Lines(21, {{11, "1"}, {16, c.line16}, {20, "0"}, {21, "0"}}),
                     door::ReadChainTxt);
    ASSERT_FALSE(o.ended) << c.line16 << o.screen;
    EXPECT_EQ(Caller.TimeLimit, c.minutes) << c.line16;
  }
}

// As WWIV 5 writes it for a logon at its own console: LF line ends, but line 20 "KB"
// with CR LF; the seconds as "%8ld.00". The call is local.
TEST_F(DropFileTest, ChainTxtKeyboardSpeedIsALocalCall) {
  std::string bytes = Lines(19,
                            {{2, "SYSOP"},
                             {3, "Sysop Jones"},
                             {11, "255"},
                             {14, "1"},
                             {15, "0"},
                             {16, "    3600.00"}},
                            "\n") +
                      "KB\r\n" + Lines(17, {{1, "0"}}, "\n");
  Outcome o = Read("CHAIN.TXT", bytes, door::ReadChainTxt);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.UserName, "Sysop Jones");
  EXPECT_EQ(Caller.SecurityLevel, 255);
  EXPECT_EQ(Caller.TimeLimit, 60);
  EXPECT_EQ(Caller.BaudRate, 0);
  EXPECT_EQ(Caller.ComPort, 0);
  // Only the whole word, in capitals, names the keyboard; the speed line of any other
  // word still fails as a number does.
  for (const char* other : {"kb", "KB9600", "KBD"}) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    o = Read("CHAIN.TXT", Lines(21, {{11, "1"}, {16, "60"}, {20, other}, {21, "0"}}),
             door::ReadChainTxt);
    EXPECT_TRUE(o.ended) << other;
    EXPECT_NE(o.screen.find("\xFE ERROR reading from file: DROP\\CHAIN.TXT!"), std::string::npos)
        << other;
  }
}

TEST_F(DropFileTest, ChainTxtFractionsAreAcceptedForTheSecondsOnly) {
  Outcome o = Read("CHAIN.TXT", Lines(21, {{11, "90.5"}, {16, "60"}, {20, "0"}, {21, "0"}}),
                   door::ReadChainTxt);
  ExpectEndsWith(o, "\xFE ERROR reading from file: DROP\\CHAIN.TXT!");
}

// ---- TRIBBS.SYS ----------------------------------------------------------

TEST_F(DropFileTest, TribbsSysLineMap) {
  // This layout has separate lines for name and alias but none for the location, which stays
  // empty.
  Outcome o = Read("TRIBBS.SYS",
                   Lines(22, {{2, "Hedy Lamarr"},
                              {4, "45"},
                              {6, "Y"},
                              {7, "70"},
                              {11, "6"},
                              {12, "3"},
                              {13, "57600"},
                              {16, "Y"},
                              {19, "Hedy"}}),
                   door::ReadTribbsSys);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.UserName, "Hedy Lamarr");
  EXPECT_EQ(Caller.SecurityLevel, 45);
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.TimeLimit, 70);
  EXPECT_EQ(Caller.NodeNumber, 6);
  EXPECT_EQ(Caller.ComPort, 3);
  EXPECT_EQ(Caller.BaudRate, 57600);
  EXPECT_TRUE(Caller.ErrorCorrecting);
  EXPECT_EQ(Caller.Alias, "Hedy");
  EXPECT_EQ(Caller.Location, "");
}

// ---- CALLINFO.BBS --------------------------------------------------------

std::map<int, std::string> CallinfoLines() {
  return {{1, "ALAN TURING"},
          {2, "3"},
          {3, "MANCHESTER"},
          {4, "35"},
          {5, "40"},
          {6, "COLOR"},
          {17, "061-555-0199"},
          {29, "COM4"},
          {33, "Normal Connection"},
          {35, "7"}};
}

TEST_F(DropFileTest, CallinfoLineMap) {
  Outcome o = Read("CALLINFO.BBS", Lines(40, CallinfoLines()), door::ReadCallinfo);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.UserName, "ALAN TURING");
  EXPECT_EQ(Caller.Alias, "ALAN TURING");
  EXPECT_EQ(Caller.BaudRate, 9600);
  EXPECT_EQ(Caller.Location, "MANCHESTER");
  EXPECT_EQ(Caller.SecurityLevel, 35);
  EXPECT_EQ(Caller.TimeLimit, 40);
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.PhoneNumber, "061-555-0199");
  EXPECT_EQ(Caller.ComPort, 4);
  EXPECT_FALSE(Caller.ErrorCorrecting);
  EXPECT_EQ(Caller.NodeNumber, 7);
}

// Text that is no number acts as code 0 and so gives 2400: an empty line, "x", and "3 " with its
// trailing blank. A leading blank and the hexadecimal form are accepted. Numbers without an entry
// give 0. 65539 is 65536 + 3, so the 0 shows that the code is not cut to 16 bits first, which
// would have made it 9600.
TEST_F(DropFileTest, CallinfoSpeedCodes) {
  const struct {
    const char* code;
    int32_t baud;
  } cases[] = {{"0", 2400},   {"1", 300},  {"2", 1200}, {"3", 9600},  {"4", 19200},
               {"5", 0},      {"7", 0},    {"", 2400},  {"3 ", 2400}, {" 3", 9600},
               {"$4", 19200}, {"x", 2400}, {"-1", 0},   {"65539", 0}};
  for (const auto& c : cases) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    auto lines = CallinfoLines();
    lines[2] = c.code;
    Outcome o = Read("CALLINFO.BBS", Lines(35, lines), door::ReadCallinfo);
    ASSERT_FALSE(o.ended) << c.code;
    EXPECT_EQ(Caller.BaudRate, c.baud) << "'" << c.code << "'";
  }
}

TEST_F(DropFileTest, CallinfoComparisons) {
  const struct {
    const char* line6;
    const char* line33;
    bool ansi, ec;
  } cases[] = {{"COLOR", "Normal Connection", true, false},
               {"MONO", "MNP/V42", false, true},
               {"color", "", false, true},
               {"COLOR ", "normal connection", false, true}};
  for (const auto& c : cases) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    auto lines = CallinfoLines();
    lines[6] = c.line6;
    lines[33] = c.line33;
    Outcome o = Read("CALLINFO.BBS", Lines(35, lines), door::ReadCallinfo);
    ASSERT_FALSE(o.ended) << c.line6;
    EXPECT_EQ(Caller.AnsiGraphics, c.ansi) << c.line6;
    EXPECT_EQ(Caller.ErrorCorrecting, c.ec) << c.line33;
  }
}

// ---- SFDOORS.DAT ---------------------------------------------------------

TEST_F(DropFileTest, SfdoorsLineMap) {
  // The alias has no line of its own and repeats the user name. Flags are written as words in this
  // format, so both are given as "TRUE" in capitals.
  Outcome o = Read("SFDOORS.DAT",
                   Lines(26, {{2, "Rosalind Franklin"},
                              {5, "28800"},
                              {6, "2"},
                              {7, "65"},
                              {10, "TRUE"},
                              {11, "99"},
                              {21, "TRUE"},
                              {24, "8"}}),
                   door::ReadSfdoors);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.UserName, "Rosalind Franklin");
  EXPECT_EQ(Caller.Alias, "Rosalind Franklin");
  EXPECT_EQ(Caller.BaudRate, 28800);
  EXPECT_EQ(Caller.ComPort, 2);
  EXPECT_EQ(Caller.TimeLimit, 65);
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.SecurityLevel, 99);
  EXPECT_TRUE(Caller.ErrorCorrecting);
  EXPECT_EQ(Caller.NodeNumber, 8);
}

TEST_F(DropFileTest, SfdoorsTrueIsCaseSensitive) {
  Outcome o = Read(
      "SFDOORS.DAT",
      Lines(24, {{5, "0"}, {6, "0"}, {7, "1"}, {10, "True"}, {11, "1"}, {21, "true"}, {24, "1"}}),
      door::ReadSfdoors);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_FALSE(Caller.AnsiGraphics);
  EXPECT_FALSE(Caller.ErrorCorrecting);
}

// ---- messages of the line-oriented readers -------------------------------

struct ReaderKind {
  void (*reader)();
  const char* file;  // name written in the fixture
  // A line the reader takes as a number, so that a word there makes the read fail. For CHAIN.TXT
  // it is the speed line, where "KB" would be accepted but another word is not.
  int bad_line;      // a number line
  int lines;         // lines the reader needs
  // The exact screen text of each failure. The wording is not uniform: DOOR.SYS has its own read
  // message, and those of DOOR.SYS and DORINFO1.DEF end without an exclamation mark. The path
  // appears in capitals although DropPath is in lower case.
  const char* not_found;
  const char* open_failed;
  const char* read_failed;
};

// The blank after \xFE also ends the hex escape; a letter from A to F straight after it would be
// taken as part of the number.
const ReaderKind kTextReaders[] = {
    {door::ReadDoorSys, "DOOR.SYS", 4, 38, "\xFE ERROR: DROP\\DOOR.SYS not found!",
     "\xFE ERROR opening file:  DROP\\DOOR.SYS!",
     "\xFE ERROR: Could not read from file: DROP\\DOOR.SYS"},
    {door::ReadDorinfo, "DORINFO1.DEF", 11, 12, "\xFE ERROR: DROP\\DORINFO1.DEF not found!",
     "\xFE ERROR opening file:  DROP\\DORINFO1.DEF!",
     "\xFE ERROR reading from file: DROP\\DORINFO1.DEF"},
    {door::ReadChainTxt, "CHAIN.TXT", 20, 21, "\xFE ERROR: DROP\\CHAIN.TXT not found!",
     "\xFE ERROR opening file:  DROP\\CHAIN.TXT!",
     "\xFE ERROR reading from file: DROP\\CHAIN.TXT!"},
    {door::ReadTribbsSys, "TRIBBS.SYS", 13, 19, "\xFE ERROR: DROP\\TRIBBS.SYS not found!",
     "\xFE ERROR opening file:  DROP\\TRIBBS.SYS!",
     "\xFE ERROR reading from file: DROP\\TRIBBS.SYS!"},
    {door::ReadCallinfo, "CALLINFO.BBS", 35, 35, "\xFE ERROR: DROP\\CALLINFO.BBS not found!",
     "\xFE ERROR opening file:  DROP\\CALLINFO.BBS!",
     "\xFE ERROR reading from file: DROP\\CALLINFO.BBS!"},
    {door::ReadSfdoors, "SFDOORS.DAT", 7, 24, "\xFE ERROR: DROP\\SFDOORS.DAT not found!",
     "\xFE ERROR opening file:  DROP\\SFDOORS.DAT!",
     "\xFE ERROR reading from file: DROP\\SFDOORS.DAT!"},
};

TEST(DropFileMessages, MissingFileMessages) {
  for (const ReaderKind& k : kTextReaders) {
    // A machine of its own for each reader, so that files and beeps of one round cannot count in
    // the next.
    TestPc pc;
    Caller.DropPath = "drop\\";
    Outcome o = RunStep(pc, k.reader);
    EXPECT_TRUE(o.ended) << k.file;
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.screen, Screenful({k.not_found})) << k.file;
    EXPECT_EQ(pc.display.beeps, 2) << k.file;
  }
}

// The presence test looks for an ordinary file that may be written to. A directory of that name,
// or a file without write permission, gets the "not found" message, not one about opening or
// reading.
TEST(DropFileMessages, ReadOnlyOrDirectoryCountsAsMissing) {
  for (const ReaderKind& k : kTextReaders) {
    for (bool directory : {false, true}) {
      TestPc pc;
      Caller.DropPath = "drop\\";
      if (directory) {
        // Writing a file below this path turns the drop-file name itself into a directory.
        pc.WriteFile(std::string("drop/") + k.file + "/inside", "1\r\n");
      } else {
        // The filler lines hold no numbers, so a reader that went on to read the file would show
        // its read message instead and fail the comparison.
        pc.WriteFile(std::string("drop/") + k.file, Lines(k.lines, {}));
        ASSERT_EQ(chmod((pc.cwd + "/drop/" + k.file).c_str(), 0444), 0);
      }
      Outcome o = RunStep(pc, k.reader);
      EXPECT_TRUE(o.ended);
      EXPECT_EQ(o.screen, Screenful({k.not_found})) << k.file << directory;
    }
  }
}

TEST(DropFileMessages, ReadFailureMessages) {
  // A word where a number belongs; the fields read before it stay.
  for (const ReaderKind& k : kTextReaders) {
    TestPc pc;
    Caller.DropPath = "drop\\";
    std::map<int, std::string> lines;
    // "1" is valid on every number line, so the word put on bad_line is the sole cause of the
    // failure. In DOOR.SYS a first line of "1" has no fourth character, which makes the port 0 and
    // leaves the speed line unread.
    for (int n = 1; n <= k.lines; ++n) lines[n] = "1";
    lines[k.bad_line] = "twelve";
    pc.WriteFile(std::string("drop/") + k.file, Lines(k.lines, lines));
    Outcome o = RunStep(pc, k.reader);
    EXPECT_TRUE(o.ended) << k.file;
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.screen, Screenful({k.read_failed})) << k.file;
    EXPECT_EQ(pc.display.beeps, 2);
  }
}

// Puts the fields the readers fill into one string, so that two runs can be compared at once and a
// difference shows in the failure text. The bars keep neighbouring fields apart; DropPath is left
// out because it is input, not a result.
std::string RecordText() {
  const door::CallerRecord& c = Caller;
  return c.UserName + "|" + c.Location + "|" + c.PhoneNumber + "|" + c.Alias + "|" +
         std::to_string(c.AnsiGraphics) + std::to_string(c.ErrorCorrecting) + "|" +
         std::to_string(c.SecurityLevel) + "|" + std::to_string(c.BaudRate) + "|" +
         std::to_string(c.TimeLimit) + "|" + std::to_string(c.NodeNumber) + "|" +
         std::to_string(c.ComPort);
}

// Each reader first reads a CR LF file, and the record from that run is the expected result for
// the other forms. The test thus compares a reader with itself and needs no table of values.
TEST(DropFileLineEnds, LfAndMixedFilesReadAsTheirCrLfTwins) {
  // Each line holds its own number (line 1 a port), so a line taken for the
  // wrong one shows in the record.
  const struct {
    const char* name;
    std::string (*join)(const std::vector<std::string>&);
  } forms[] = {
      {"LF",
       [](const std::vector<std::string>& l) {
         std::string s;
         for (const std::string& x : l) s += x + "\n";
         return s;
       }},
      {"LF, no end after the last line",
       [](const std::vector<std::string>& l) {
         std::string s;
         // The last line gets no end mark, so the reader must accept the end of the file as the
         // end of a line.
         for (size_t i = 0; i < l.size(); ++i) s += l[i] + (i + 1 < l.size() ? "\n" : "");
         return s;
       }},
      {"CR LF and LF mixed",
       [](const std::vector<std::string>& l) {
         std::string s;
         // Indexes 0, 3, 6 and so on get CR LF and the others LF, so the style changes several
         // times within one file.
         for (size_t i = 0; i < l.size(); ++i) s += l[i] + (i % 3 ? "\n" : "\r\n");
         return s;
       }},
      {"CR alone",
       [](const std::vector<std::string>& l) {
         std::string s;
         // A CR without LF has to end a line as well; otherwise the whole file would be one line.
         for (const std::string& x : l) s += x + "\r";
         return s;
       }},
  };
  for (const ReaderKind& k : kTextReaders) {
    std::vector<std::string> lines = {"COM3:"};
    for (int n = 2; n <= k.lines; ++n) lines.push_back(std::to_string(n));
    std::string crlf;
    for (const std::string& x : lines) crlf += x + "\r\n";
    std::string want;
    {
      TestPc pc;
      door::ResetCallerRecord();
      Caller.DropPath = "drop\\";
      pc.WriteFile(std::string("drop/") + k.file, crlf);
      ASSERT_FALSE(RunStep(pc, k.reader).ended) << k.file;
      want = RecordText();
    }
    for (const auto& form : forms) {
      TestPc pc;
      door::ResetCallerRecord();
      Caller.DropPath = "drop\\";
      pc.WriteFile(std::string("drop/") + k.file, form.join(lines));
      Outcome o = RunStep(pc, k.reader);
      ASSERT_FALSE(o.ended) << k.file << ", " << form.name << ": " << o.screen;
      EXPECT_EQ(RecordText(), want) << k.file << ", " << form.name;
    }
  }
}

TEST_F(DropFileTest, FieldsBeforeAReadFailureStay) {
  Outcome o = Read(
      "DOOR.SYS", Lines(38, {{1, "COM2:"}, {2, "2400"}, {4, "1"}, {10, "Kept Name"}, {15, "high"}}),
      door::ReadDoorSys);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(Caller.UserName, "Kept Name");
  EXPECT_EQ(Caller.BaudRate, 2400);
  EXPECT_EQ(Caller.TimeLimit, 0);  // read after the failure: 0
}

// No file is written, so the reader stops at the presence test and shows the path it looked for,
// turned to capitals as a whole, drive and folders included.
TEST_F(DropFileTest, PathShownInCapitals) {
  Caller.DropPath = "c:\\bbs\\node1\\";
  Outcome o = RunStep(pc_, door::ReadDoorSys);
  ExpectEndsWith(o, "\xFE ERROR: C:\\BBS\\NODE1\\DOOR.SYS not found!");
}

// A path that is just a backslash is the root, and the message must show one backslash before the
// file name, not two and not none.
TEST_F(DropFileTest, RootPathWhenDropPathIsABackslash) {
  Caller.DropPath = "\\";
  Outcome o = RunStep(pc_, door::ReadTribbsSys);
  ExpectEndsWith(o, "\xFE ERROR: \\TRIBBS.SYS not found!");
}

TEST(DropFileMessages, OutsideInputNeverCrashesOrHangs) {
  std::string garbage;
  // A fixed seed gives the same bytes in each run, so a failure can be repeated. The unsigned
  // product wraps at 32 bits, which is well defined.
  uint32_t x = 99;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    garbage += static_cast<char>(x >> 23);
  }
  // The six-byte string is built with an explicit length because a plain literal would stop at its
  // first NUL.
  const std::string inputs[] = {
      garbage,
      std::string(5000, '7'),  // one endless word, no line ends
      std::string(1 << 20, 'A') + "\r\n" + std::string(1 << 20, '\n'),  // a megabyte line
      std::string(300, '\r'),
      std::string("\0\0\0\r\n\0", 6),
      "",
  };
  for (const ReaderKind& k : kTextReaders) {
    for (const std::string& input : inputs) {
      TestPc pc;
      Caller.DropPath = "drop\\";
      pc.WriteFile(std::string("drop/") + k.file, input);
      Outcome o = RunStep(pc, k.reader);
      // Either outcome is allowed, since some inputs contain nothing that has to be a number. If
      // the reader does stop, it must be with its own read message and nothing else on the screen.
      if (o.ended) {
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.screen, Screenful({k.read_failed})) << k.file;
      }
      // 255 is the most a Pascal short string holds; the megabyte line must be cut to that when it
      // lands in the name.
      EXPECT_LE(Caller.UserName.size(), 255u);
    }
  }
}

// ---- PCBOARD.SYS with USERS ----------------------------------------------

struct PcbFixture {
  std::string sys = std::string(128, ' ');
  std::string users;
  PcbFixture() {
    Put(10, "1");
    Put(11, "Y");
    Put(18, "14400");
    // The number of the caller's USERS record, counted from 1: 2 selects bytes 400 to 799.
    Word(23, 2);
    Put(84, "MARIE CURIE");
    Word(109, 55);
    // A value above 127 shows whether the byte is read as unsigned; as a signed one it would give
    // -56.
    sys[111] = static_cast<char>(200);
    Put(125, "2");
    for (int r = 0; r < 3; ++r) {
      // Each record is filled with a letter of its own, so a field read from a wrong offset or of
      // a wrong length shows up as a, b or c.
      std::string rec(400, static_cast<char>('a' + r));
      std::string city = "CITY " + std::to_string(r + 1);
      std::string phone = "555-000" + std::to_string(r + 1);
      city.resize(24, ' ');
      phone.resize(13, ' ');
      rec.replace(25, 24, city);
      rec.replace(61, 13, phone);
      // The security bytes are 210, 220 and 230: different for each record, and again above 127.
      rec[107] = static_cast<char>(10 * (r + 1) + 200);
      users += rec;
    }
  }
  // Replaces as many bytes as the text has and pads nothing. A shorter text leaves the tail of the
  // old one: "2400" over "14400" would read "24000", which is why the tests give speeds of all
  // five characters.
  void Put(size_t at, const std::string& s) { sys.replace(at, s.size(), s); }
  // Low byte first, as DOS programs store 16-bit numbers: 55 becomes the bytes 55 and 0.
  void Word(size_t at, uint16_t v) {
    sys[at] = static_cast<char>(v & 0xFF);
    sys[at + 1] = static_cast<char>(v >> 8);
  }
};

class PcboardTest : public DropFileTest {
 protected:
  // Writes both files anew on each call, so a loop can pass one changed fixture after another.
  Outcome ReadPcb(const PcbFixture& f) {
    pc_.WriteFile("drop/PCBOARD.SYS", f.sys);
    pc_.WriteFile("drop/USERS", f.users);
    return RunStep(pc_, door::ReadPcboardSys);
  }
};

TEST_F(PcboardTest, RecordMaps) {
  PcbFixture f;
  Outcome o = ReadPcb(f);
  ASSERT_FALSE(o.ended) << o.screen;
  EXPECT_EQ(Caller.ComPort, 2);
  EXPECT_TRUE(Caller.ErrorCorrecting);
  EXPECT_EQ(Caller.NodeNumber, 200);
  EXPECT_EQ(Caller.BaudRate, 14400);
  EXPECT_EQ(Caller.UserName, "MARIE CURIE");
  EXPECT_EQ(Caller.Alias, "MARIE CURIE");
  EXPECT_TRUE(Caller.AnsiGraphics);
  EXPECT_EQ(Caller.TimeLimit, 55);
  // Record 2 of USERS.
  EXPECT_EQ(Caller.Location, "CITY 2");
  EXPECT_EQ(Caller.PhoneNumber, "555-0002");
  EXPECT_EQ(Caller.SecurityLevel, 220);
}

TEST_F(PcboardTest, FieldEdgeCases) {
  {
    PcbFixture f;
    f.Put(10, "0");
    f.Put(11, "y");
    // Trailing blanks are dropped before the speed is converted, unlike the code line of
    // CALLINFO.BBS, where "3 " is no number.
    f.Put(18, "2400 ");
    // The name fills its field to the last byte, with no blank or NUL to end it, so the length
    // must come from the field width.
    f.Put(84, "ABCDEFGHIJKLMNOPQRSTUVWXY");  // all 25 bytes
    // The minutes are a signed word: 0xFFFE is -2, not 65534.
    f.Word(109, 0xFFFE);
    f.Word(23, 1);
    Outcome o = ReadPcb(f);
    ASSERT_FALSE(o.ended) << o.screen;
    EXPECT_FALSE(Caller.ErrorCorrecting);
    EXPECT_FALSE(Caller.AnsiGraphics);
    EXPECT_EQ(Caller.BaudRate, 2400);
    EXPECT_EQ(Caller.UserName, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(Caller.TimeLimit, -2);
    EXPECT_EQ(Caller.Location, "CITY 1");
  }
  const struct {
    const char* speed;
    int32_t baud;
  } speeds[] = {{"LOCAL", 0}, {" 9600", 9600}, {"     ", 0}, {"24 00", 0}, {"$2580", 9600}};
  for (const auto& s : speeds) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    PcbFixture f;
    f.Put(18, s.speed);
    Outcome o = ReadPcb(f);
    ASSERT_FALSE(o.ended);
    EXPECT_EQ(Caller.BaudRate, s.baud) << s.speed;
  }
}

// The port is computed without a check that the character is a digit: a blank is code 32 and gives
// 32 - 48 = -16. The byte counts as unsigned, so 0xFF gives 255 - 48 = 207.
TEST_F(PcboardTest, ComPortIsTheCharacterCodeMinus48) {
  const struct {
    char c;
    int16_t port;
  } cases[] = {{'1', 1}, {'4', 4}, {' ', -16}, {'0', 0}, {'\xFF', 207}};
  for (const auto& c : cases) {
    door::ResetCallerRecord();
    Caller.DropPath = "drop\\";
    PcbFixture f;
    f.sys[125] = c.c;
    ASSERT_FALSE(ReadPcb(f).ended);
    EXPECT_EQ(Caller.ComPort, c.port);
  }
}

// Blanks are trimmed at both ends, but a NUL is an ordinary character and does not end the name:
// 25 bytes become the four J, O, NUL, E.
TEST_F(PcboardTest, NameFieldTakesNulBytesAsTheyAre) {
  PcbFixture f;
  f.sys.replace(84, 25, std::string("  JO\0E", 6) + std::string(19, ' '));
  ASSERT_FALSE(ReadPcb(f).ended);
  EXPECT_EQ(Caller.UserName, std::string("JO\0E", 4));
}

TEST(PcboardFiles, RecordNumbersOutsideTheFile) {
  // With three records in the file, 0 lies before the first and 4 after the last. 32769 and 65535
  // have their top bit set, and they must give the same read error instead of wrapping round to a
  // valid record.
  const uint16_t bad[] = {0, 4, 32769, 65535};
  for (uint16_t n : bad) {
    TestPc pc;
    Caller.DropPath = "drop\\";
    PcbFixture f;
    f.Word(23, n);
    pc.WriteFile("drop/PCBOARD.SYS", f.sys);
    pc.WriteFile("drop/USERS", f.users);
    Outcome o = RunStep(pc, door::ReadPcboardSys);
    EXPECT_TRUE(o.ended) << n;
    EXPECT_EQ(o.screen, Screenful({"\xFE ERROR reading from file: DROP\\USERS!"})) << n;
    EXPECT_EQ(Caller.UserName, "") << "nothing filled before both records are read";
  }
}

TEST_F(PcboardTest, RecordNumberAbove32767IsReachable) {
  // n - 1 = 32767 is the highest index; the file only has to be that long.
  PcbFixture f;
  f.Word(23, 32768);
  // 32767 empty records come first, about 13 million bytes, so that the one with "FAR!" has index
  // 32767.
  std::string users(32767u * 400u, '\0');
  std::string rec(400, ' ');
  rec.replace(25, 4, "FAR!");
  users += rec;
  f.users = users;
  ASSERT_FALSE(ReadPcb(f).ended);
  EXPECT_EQ(Caller.Location, "FAR!");
}

TEST_F(PcboardTest, PartialLastUsersRecordIsAReadFailure) {
  PcbFixture f;
  f.Word(23, 3);
  // One byte short of three records. Record 3 is the one asked for, and a part of a record must
  // not be accepted.
  f.users.resize(2 * 400 + 399);
  ExpectEndsWith(ReadPcb(f), "\xFE ERROR reading from file: DROP\\USERS!");
}

// 127 bytes are one too few for the 128-byte record. USERS is complete here, so the message has to
// name PCBOARD.SYS.
TEST_F(PcboardTest, ShortPcboardSys) {
  PcbFixture f;
  f.sys.resize(127);
  ExpectEndsWith(ReadPcb(f), "\xFE ERROR reading from file: DROP\\PCBOARD.SYS!");
}

// The order is fixed: look for PCBOARD.SYS, look for USERS, and only then read. Each block breaks
// two things or one, and the message shows which check came first.
TEST(PcboardFiles, PresenceOfBothFilesIsTestedFirst) {
  {
    TestPc pc;
    Caller.DropPath = "drop\\";
    pc.WriteFile("drop/users", "");  // present, but PCBOARD.SYS is looked for first
    Outcome o = RunStep(pc, door::ReadPcboardSys);
    EXPECT_EQ(o.screen, Screenful({"\xFE ERROR: DROP\\PCBOARD.SYS not found!"}));
  }
  {
    TestPc pc;
    Caller.DropPath = "drop\\";
    pc.WriteFile("drop/pcboard.sys", "short");  // would fail its read, but USERS is missing
    Outcome o = RunStep(pc, door::ReadPcboardSys);
    EXPECT_EQ(o.screen, Screenful({"\xFE ERROR: DROP\\USERS not found!"}));
    EXPECT_EQ(pc.display.beeps, 2);
  }
  {
    TestPc pc;
    Caller.DropPath = "drop\\";
    // Full-sized files, so that the missing write permission on USERS is what the reader objects
    // to.
    pc.WriteFile("drop/pcboard.sys", std::string(128, ' '));
    pc.WriteFile("drop/USERS", std::string(400, ' '));
    ASSERT_EQ(chmod((pc.cwd + "/drop/USERS").c_str(), 0444), 0);
    Outcome o = RunStep(pc, door::ReadPcboardSys);
    EXPECT_EQ(o.screen, Screenful({"\xFE ERROR: DROP\\USERS not found!"}));
  }
}

TEST(PcboardFiles, GarbageNeverCrashes) {
  // Kept outside the loop so that the bytes differ from round to round, yet are the same in each
  // run of the test.
  uint32_t x = 7;
  for (int round = 0; round < 50; ++round) {
    TestPc pc;
    Caller.DropPath = "drop\\";
    // At least 128 bytes, so the first read has a full record and the garbage reaches the record
    // number. USERS has 0 to 3 records in turn, which covers the empty file too.
    std::string sys(128 + round, '\0');
    std::string users(400 * (round % 4), '\0');
    for (char& c : sys) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    for (char& c : users) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    pc.WriteFile("drop/PCBOARD.SYS", sys);
    pc.WriteFile("drop/USERS", users);
    Outcome o = RunStep(pc, door::ReadPcboardSys);
    if (o.ended) {
      EXPECT_EQ(o.code, 0);
    }
    // The name comes from a field of 25 bytes, so it can never be longer, whatever those bytes
    // are.
    EXPECT_LE(Caller.UserName.size(), 25u);
  }
}

}  // namespace
