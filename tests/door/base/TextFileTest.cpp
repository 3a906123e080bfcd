// The text rules shared by the configuration file and the line-oriented drop files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iterator>
#include <string>

#include "door/base/TextFile.h"
#include "support/Harness.h"

namespace {

using door::TextFile;
using testsupport::TestPc;

// Checks how TextFile splits DOS text into lines and numbers, then the free helpers for file
// tests, upper case, trimming and whole-text integers. The fixture's Open writes the bytes under a
// lower-case name, opens them by the upper-case one and returns the shared reader f_. A test that
// loops over cases closes f_ before the next Open, and each case then expects the failure flag and
// the LF count to start afresh. The reader is declared after the PC, so it is destroyed while the
// PC still stands.
class TextFileTest : public ::testing::Test {
 protected:
  TextFile& Open(const std::string& bytes) {
    pc_.WriteFile("t.txt", bytes);
    EXPECT_TRUE(f_.Open("T.TXT"));
    return f_;
  }
  TestPc pc_;
  TextFile f_;
};

TEST_F(TextFileTest, LineEnds) {
  // CR, CR LF and an LF alone each end a line; an LF right after a CR belongs to it.
  TextFile& f = Open("one\r\ntwo\rthree\nfour\r\n\r\n\n\rlast");
  for (const char* want : {"one", "two", "three", "four", "", "", "", "last"})
    EXPECT_EQ(f.ReadText(), want);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.ReadText(), "");
  EXPECT_EQ(f.ReadNumber(), 0);
  EXPECT_FALSE(f.Failed());
  // The two are the LF after "three" and the one that forms the third empty line; an LF that
  // follows a CR is not counted.
  EXPECT_EQ(f.LfLineEnds(), 2);
}

TEST_F(TextFileTest, OnlyTheFirstLfAfterCrBelongsToTheLineEnd) {
  // The second LF ends an empty line of its own, while the CR after "b" leaves no empty line
  // behind it.
  TextFile& f = Open("a\r\n\nb\r");
  EXPECT_EQ(f.ReadText(), "a");
  EXPECT_EQ(f.ReadText(), "");
  EXPECT_EQ(f.ReadText(), "b");
  EXPECT_TRUE(f.AtEnd());
}

TEST_F(TextFileTest, LfFilesReadAsTheirCrLfTwins) {
  // Whatever the ends, the same reads give the same fields, a last line without
  // an end included; only the count of LF ends tells them apart.
  const std::string fields[] = {"COM1:", "", "  38400 x", "Joe Caller", "$1F", "GR"};
  const struct {
    const char* name;
    std::string eol;
    bool last_ended;
    int lf_ends;
  } forms[] = {
      {"CR LF", "\r\n", true, 0},
      {"CR", "\r", true, 0},
      {"LF", "\n", true, 5},
      {"LF, no last end", "\n", false, 4},
  };
  for (const auto& form : forms) {
    std::string bytes;
    for (size_t i = 0; i < std::size(fields); ++i)
      bytes += fields[i] + (i + 1 < std::size(fields) || form.last_ended ? form.eol : "");
    SCOPED_TRACE(form.name);
    TextFile& f = Open(bytes);
    EXPECT_EQ(f.ReadText(), "COM1:");
    EXPECT_EQ(f.ReadNumber(), 38400);  // across the empty line
    EXPECT_EQ(f.ReadText(), "Joe Caller");
    EXPECT_EQ(f.ReadNumber16(), 31);
    EXPECT_EQ(f.ReadText(), "GR");
    EXPECT_TRUE(f.AtEnd());
    EXPECT_FALSE(f.Failed());
    // The expected count is one below the LFs written, 5 of 6 and 4 of 5, in a sequence where
    // ReadNumber passes over the empty line.
    EXPECT_EQ(f.LfLineEnds(), form.lf_ends);
    f.Close();
  }
}

TEST_F(TextFileTest, CtrlZEndsTheData) {
  // The "a" before Ctrl-Z still counts as a line. Reads past the end give empty text or 0 without
  // setting the failure flag, so callers must ask AtEnd to tell an end from an empty field.
  TextFile& f = Open(
      "a\x1A"
      "b\r\nc\r\n");
  EXPECT_EQ(f.ReadText(), "a");
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.ReadText(), "");
  EXPECT_EQ(f.ReadNumber(), 0);
  EXPECT_FALSE(f.Failed());
}

TEST_F(TextFileTest, CtrlZStopsTheSearchForANumber) {
  TextFile& f = Open(
      "\r\n  \x1A"
      "42\r\n");
  EXPECT_EQ(f.ReadNumber(), 0);
  EXPECT_FALSE(f.Failed());
}

TEST_F(TextFileTest, LongLinesKeep255CharactersAndDropTheRest) {
  std::string big(300, 'x');
  // Index 254 is the 255th character, the last one kept. The other 45 must be consumed as well, or
  // the next read would return them instead of "next".
  big[254] = 'E';
  TextFile& f = Open(big + "\r\nnext\r\n");
  std::string s = f.ReadText();
  ASSERT_EQ(s.size(), 255u);
  EXPECT_EQ(s.back(), 'E');
  EXPECT_EQ(f.ReadText(), "next");
}

TEST_F(TextFileTest, SkippedLinesAreConsumedWhole) {
  // The three skipped lines end in CR LF, LF and CR. Their content is not parsed, so the control
  // bytes in the second cannot cause a failure.
  TextFile& f = Open("1\r\n2 \x01\x7F\n3\r4\r\n");
  f.SkipLines(3);
  EXPECT_EQ(f.ReadText(), "4");
  f.SkipLines(5);  // past the end: nothing
  EXPECT_FALSE(f.Failed());
}

struct NumberCase {
  const char* bytes;
  int32_t value;
  bool fails;
  const char* next_line;  // what the following text read gives
};

TEST_F(TextFileTest, NumberRule) {
  // ReadNumber passes bytes up to 20h, line ends included, takes the word up to the next such byte
  // and drops the rest of that line. The whole word must be a number that fits 32 signed bits:
  // -2147483648 passes, but 2147483648 and $80000000 fail instead of wrapping. Finding no word
  // before the data ends gives 0 without failure.
  const NumberCase cases[] = {
      {"42\r\nnext\r\n", 42, false, "next"},
      {"   \t-17 and words\r\nnext\r\n", -17, false, "next"},  // rest of its line skipped
      {"\r\n\r\n  +9\r\nnext\r\n", 9, false, "next"},          // empty lines passed over
      {"\x01\x1F\x7F"
       "5\r\nnext",
       0, true, ""},  // DEL is above 20h: part of the word
      {"$1F\r\nnext", 31, false, "next"},
      {"-$10\r\nnext", -16, false, "next"},
      {"$7FFFFFFF\r\n", 2147483647, false, ""},
      {"$80000000\r\n", 0, true, ""},
      {"-2147483648\r\n", INT32_MIN, false, ""},
      {"2147483648\r\n", 0, true, ""},
      {"99999999999999999999999999999999\r\n", 0, true, ""},
      {"2400BAUD\r\n", 0, true, ""},
      {"12,3\r\n", 0, true, ""},
      {"$\r\n", 0, true, ""},
      {"-\r\n", 0, true, ""},
      {"$G\r\n", 0, true, ""},
      {"2259.58\r\n", 0, true, ""},  // a fraction is no integer
      // Bytes from 80h up are no blanks and no digits, and 0FFh is no end of data.
      {"\xFF"
       "5\r\nnext",
       0, true, ""},
      {"\xA0"
       "7\r\n",
       0, true, ""},
      {"12\xB3\r\n", 0, true, ""},
      {"$\xC1\r\n", 0, true, ""},
      {"\r\n\xFF\r\n", 0, true, ""},
      {"7\nnext\r\nafter", 7, false, "next"},  // an LF alone ends the line
      {"", 0, false, ""},
  };
  for (const NumberCase& c : cases) {
    TextFile& f = Open(c.bytes);
    EXPECT_EQ(f.ReadNumber(), c.value) << c.bytes;
    EXPECT_EQ(f.Failed(), c.fails) << c.bytes;
    // Shows where the number read stopped; after a failure it is empty even when a "next" line
    // follows.
    EXPECT_EQ(f.ReadText(), c.next_line) << c.bytes;
    f.Close();
  }
}

TEST_F(TextFileTest, TheNumberWordIsAtMost32Characters) {
  // 32 digits are the word; the 33rd character belongs to the skipped rest.
  std::string word = "00000000000000000000000000000012";  // 32 characters
  // The Z would make the number fail if it were part of the word.
  TextFile& f = Open(word + "Z\r\n5\r\n");
  EXPECT_EQ(f.ReadNumber(), 12);
  EXPECT_FALSE(f.Failed());
  EXPECT_EQ(f.ReadNumber(), 5);
}

TEST_F(TextFileTest, SixteenBitFieldsKeepTheLowBits) {
  // 65541 is 65536 + 5, so 5 remains; 32768 has only the top bit set and turns into -32768;
  // 1965406 leaves 64862, which reads as -674.
  TextFile& f = Open("65541\r\n32768\r\n-1\r\n1965406\r\n");
  EXPECT_EQ(f.ReadNumber16(), 5);
  EXPECT_EQ(f.ReadNumber16(), -32768);
  EXPECT_EQ(f.ReadNumber16(), -1);
  EXPECT_EQ(f.ReadNumber16(), static_cast<int16_t>(1965406 & 0xFFFF));
}

TEST_F(TextFileTest, IntegerPartFormDropsADecimalFractionOnly) {
  using Form = TextFile::NumberForm;
  // The fraction is cut, not rounded, so -3.5 gives -3. It needs decimal digits on both sides of a
  // single point; the default form refuses even 2259.58.
  const struct {
    const char* bytes;
    int32_t value;
    bool fails;
  } cases[] = {
      {"   2259.58\r\n", 2259, false},
      {"59\r\n", 59, false},
      {"-3.5\r\n", -3, false},
      {"12.\r\n", 0, true},
      {"1.2.3\r\n", 0, true},
      {"$1F.5\r\n", 0, true},
      {".5\r\n", 0, true},
      {"3.5x\r\n", 0, true},
  };
  for (const auto& c : cases) {
    TextFile& f = Open(c.bytes);
    EXPECT_EQ(f.ReadNumber(Form::kIntegerPart), c.value) << c.bytes;
    EXPECT_EQ(f.Failed(), c.fails) << c.bytes;
    f.Close();
  }
}

TEST_F(TextFileTest, AfterAFailureEveryReadGivesNothing) {
  // The failure sticks: "text" and 42 are still in the file but are not given out. A caller can
  // therefore read a run of fields and ask Failed once at the end.
  TextFile& f = Open("abc\r\ntext\r\n42\r\n");
  EXPECT_EQ(f.ReadNumber(), 0);
  EXPECT_TRUE(f.Failed());
  EXPECT_EQ(f.ReadText(), "");
  EXPECT_EQ(f.ReadNumber(), 0);
  EXPECT_TRUE(f.Failed());
}

TEST_F(TextFileTest, BuffersAcrossReadsOfAnyLength) {
  // A line of a megabyte with a CR LF split over a buffer boundary, then more lines.
  std::string data(1 << 20, 'q');
  data += "\r\n";
  // These lines are 3 to 6 bytes long, so their ends fall at shifting places in the buffer.
  for (int i = 0; i < 2000; ++i) data += std::to_string(i) + "\r\n";
  TextFile& f = Open(data);
  EXPECT_EQ(f.ReadText().size(), 255u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(f.ReadNumber(), i);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_FALSE(f.Failed());
}

TEST_F(TextFileTest, BinaryGarbageNeverHangs) {
  std::string junk;
  // A fixed seed gives the same junk on every run. The top byte is used because the low bits of
  // such a generator repeat after short cycles.
  uint32_t x = 12345;
  for (int i = 0; i < 100000; ++i) {
    x = x * 1103515245u + 12345u;
    junk += static_cast<char>(x >> 24);
  }
  TextFile& f = Open(junk);
  for (int i = 0; i < 1000; ++i) {
    f.ReadText();
    f.ReadNumber();
  }
  EXPECT_TRUE(f.AtEnd() || f.Failed());
}

TEST_F(TextFileTest, OpenFailsForMissingFilesAndDirectories) {
  // The file is there only to make the folder SUB, which must not open as a file.
  pc_.WriteFile("sub/x", "");
  TextFile f;
  EXPECT_FALSE(f.Open("NOPE.TXT"));
  EXPECT_FALSE(f.Open("SUB"));
  EXPECT_FALSE(f.Open(""));
}

TEST(FileExists, NeedsAFileOpenableForReadingAndWriting) {
  TestPc pc;
  pc.WriteFile("plain.txt", "x");
  pc.WriteFile("ro.txt", "x");
  pc.WriteFile("dir/inner", "x");
  ASSERT_EQ(chmod((pc.cwd + "/ro.txt").c_str(), 0444), 0);
  EXPECT_TRUE(door::FileExists("PLAIN.TXT"));
  EXPECT_TRUE(door::FileExists("plain.txt"));
  EXPECT_FALSE(door::FileExists("ro.txt"));
  EXPECT_FALSE(door::FileExists("dir"));
  EXPECT_FALSE(door::FileExists("missing"));
  EXPECT_FALSE(door::FileExists(""));
}

TEST(TextHelpers, UpperCaseTouchesOnlyAToZ) {
  // The characters { and ` stand just outside a to z, and the bytes from 80h up must pass
  // unchanged.
  EXPECT_EQ(door::UpperCase("gap Tribbs z{`@\x82\xE1"), "GAP TRIBBS Z{`@\x82\xE1");
}

TEST(TextHelpers, TrimBlanksRemovesOnlyBlanks) {
  // The length 4 is given because a string built from the bare literal would stop at its first
  // NUL. The space in it stays, since a NUL and not the space is the last character.
  const struct {
    std::string in, out;
  } cases[] = {
      {"  Joe Caller  ", "Joe Caller"},
      {"    ", ""},
      {"", ""},
      {std::string("\0a \0", 4), std::string("\0a \0", 4)},
      {"\tx\t ", "\tx\t"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    door::TrimBlanks(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(TextHelpers, WholeTextIntegers) {
  // Unlike ReadNumber, ParseInteger wants the text to hold nothing after the number, and only
  // spaces may lead it: "3 " and a leading tab are refused.
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"3", true, 3},    {"  3", true, 3},    {"3 ", false, 0},  {"", false, 0},
      {"   ", false, 0}, {"-$0A", true, -10}, {"+7", true, 7},   {"/L", false, 0},
      {"abc", false, 0}, {"1e3", false, 0},   {"\t3", false, 0}, {"99999999999", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(door::ParseInteger(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    // TextToInteger gives 0 for refused text, so its result alone cannot tell "abc" from a real 0.
    EXPECT_EQ(door::TextToInteger(c.text), c.value) << c.text;
  }
}

}  // namespace
