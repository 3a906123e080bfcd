// The one DOS text reader under the drop files and the screen files: the same lines
// whatever the block size, so a line end or Ctrl-Z split between two blocks counts as
// one unsplit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/base/TextFile.h"
#include "support/Harness.h"

namespace {

struct ReaderCase {
  const char* name;
  std::string bytes;
  bool lf_ends_line;
  size_t limit;
  // Each piece read until the data ends; a piece marked '+' has more of its line to come.
  std::vector<std::string> pieces;
};

void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.name;
}

class DosTextReading : public testing::TestWithParam<ReaderCase> {};

TEST_P(DosTextReading, SameLinesForEveryBlockSize) {
  const ReaderCase& c = GetParam();
  testsupport::TestPc pc;
  pc.WriteFile("T.TXT", c.bytes);
  for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}}) {
    door::DosTextReader r(block, c.lf_ends_line);
    ASSERT_TRUE(r.Open("t.txt"));
    std::vector<std::string> got;
    while (!r.AtEnd() && got.size() < 20) {
      std::string piece;
      bool whole = r.ReadLine(&piece, c.limit);
      got.push_back(whole ? piece : piece + "+");
    }
    EXPECT_EQ(got, c.pieces) << "block of " << block;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosTextReading,
    testing::Values(ReaderCase{"CrLfAndCr", "ab\r\ncd\ref\r\n", false, 255, {"ab", "cd", "ef"}},
                    ReaderCase{"LfAloneIsText", "ab\ncd\r\n", false, 255, {"ab\ncd"}},
                    ReaderCase{"LfAloneEndsALine", "ab\ncd\r\nef", true, 255, {"ab", "cd", "ef"}},
                    ReaderCase{"CrThenLfIsOneEnd", "a\r\n\r\nb", true, 255, {"a", "", "b"}},
                    ReaderCase{"CtrlZEndsTheData",
                               "ab\r\ncd\x1a"
                               "ef\r\n",
                               false,
                               255,
                               {"ab", "cd"}},
                    ReaderCase{"CtrlZBeforeTheLineEnd",
                               "ab\ncd\x1a"
                               "ef\r\n",
                               true,
                               255,
                               {"ab", "cd"}},
                    ReaderCase{
                        "LongLineInPieces", "abcdefg\r\nh", false, 3, {"abc+", "def+", "g", "h"}},
                    ReaderCase{"FullPieceAtItsLineEnd", "abc\r\nd", false, 3, {"abc", "d"}},
                    ReaderCase{"NoLineEndAtTheEnd", "abc", true, 255, {"abc"}}),
    [](const testing::TestParamInfo<ReaderCase>& i) { return std::string(i.param.name); });

TEST(DosTextReader, SkippingALineIgnoresTheLimit) {
  testsupport::TestPc pc;
  pc.WriteFile("T.TXT", "abcdefgh\r\nnext\r\n");
  door::DosTextReader r(2, true);
  ASSERT_TRUE(r.Open("T.TXT"));
  EXPECT_TRUE(r.ReadLine(nullptr, 0));
  std::string line;
  EXPECT_TRUE(r.ReadLine(&line, 255));
  EXPECT_EQ(line, "next");
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.ReadFailed());
}

}  // namespace
