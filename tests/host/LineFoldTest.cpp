// ENTER from callers' terminals: CR LF and CR NUL become CR, however the reads split.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/line/LineFold.h"

namespace {

struct FoldCase {
  const char* name;
  std::vector<std::string> reads;
  std::string out;
};
void PrintTo(const FoldCase& c, std::ostream* os) {
  *os << c.name;
}

class Fold : public testing::TestWithParam<FoldCase> {};

TEST_P(Fold, EnterIsOneCr) {
  host::EnterFold fold;
  std::vector<uint8_t> buf = {'>'};  // what the UART has not taken yet stays as it is
  for (const std::string& r : GetParam().reads) {
    size_t from = buf.size();
    buf.insert(buf.end(), r.begin(), r.end());
    fold.Fold(buf, from);
    // A CR at the end of a read goes on at once, not held to see what follows.
    if (!r.empty() && r.back() == '\r') {
      EXPECT_EQ(buf.back(), '\r');
    }
  }
  EXPECT_EQ(std::string(buf.begin() + 1, buf.end()), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fold,
    testing::Values(
        FoldCase{"CrLf", {"a\r\nb"}, "a\rb"}, FoldCase{"CrNul", {std::string("a\r\0b", 4)}, "a\rb"},
        FoldCase{"CrAlone", {"a\rb\r"}, "a\rb\r"},
        FoldCase{"LfAndNulAloneKept", {std::string("\na\0b\n", 5)}, std::string("\na\0b\n", 5)},
        FoldCase{"CrCrLf", {"\r\r\n"}, "\r\r"},
        FoldCase{"OnlyOneLfBelongsToTheCr", {"\r\n\n"}, "\r\n"},
        FoldCase{"CrNulLf", {std::string("\r\0\n", 3)}, "\r\n"},
        FoldCase{"CrLfSplit", {"a\r", "\nb"}, "a\rb"},
        FoldCase{"CrNulSplit", {"a\r", std::string("\0", 1), "b"}, "a\rb"},
        FoldCase{"EmptyReadBetween", {"\r", "", "\n"}, "\r"},
        FoldCase{"SplitLfTakenOnce", {"\r", "\n\n"}, "\r\n"},
        FoldCase{"SplitCrThenOther", {"\r", "x\n"}, "\rx\n"},
        FoldCase{"EverySplitCrLf", {"\r", "\n", "\r", "\n", "k"}, "\r\rk"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
