// The one DOS text reader under the drop files and the screen files: the same lines
// whatever the block size, so a line end or Ctrl-Z split between two blocks counts as
// one unsplit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/base/TextFile.h"
#include "host/system/NativeFiles.h"
#include "support/Harness.h"

namespace {

// Feeds small byte strings to DosTextReader at several block sizes and checks that the pieces read
// do not change, then covers skipped lines and the number of host reads. Each ReaderCase holds the
// file's bytes, the line-end rule, the piece limit and the pieces expected; the parameterised test
// writes the bytes to a fresh test PC and reads them back. The read count comes from a wrapper
// handed to the PC in place of the host's files, so the reader itself runs unchanged.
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
  // A block of 1 splits every CR LF, and 3 splits the first one of "ab\r\ncd" after the CR; 4096
  // takes each case whole and so gives the unsplit answer to compare with.
  for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{4096}}) {
    door::DosTextReader r(block, c.lf_ends_line);
    ASSERT_TRUE(r.Open("t.txt"));
    std::vector<std::string> got;
    // The cap of 20 pieces ends the loop if AtEnd never comes true; the longest case needs four.
    while (!r.AtEnd() && got.size() < 20) {
      std::string piece;
      // ReadLine returns false when the limit stops it inside a line. With limit 3, "abcdefg"
      // gives "abc+", "def+" and "g", but "abc" followed by CR LF is whole, so a full piece still
      // has to look at what comes next.
      bool whole = r.ReadLine(&piece, c.limit);
      got.push_back(whole ? piece : piece + "+");
    }
    EXPECT_EQ(got, c.pieces) << "block of " << block;
  }
}

// The literals with \x1a are split in two because a hex escape takes every hex digit after it, and
// the "e" and "f" would join the number. The case names become test names, so they may hold only
// letters, digits and underscores.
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
  // With no string to fill, the limit of 0 must not cut the line: all eight characters and the CR
  // LF go in one call, over several blocks of 2.
  EXPECT_TRUE(r.ReadLine(nullptr, 0));
  std::string line;
  EXPECT_TRUE(r.ReadLine(&line, 255));
  EXPECT_EQ(line, "next");
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.ReadFailed());
}

// The host's files with their reads counted.
class CountedReads : public pc::HostFiles {
 public:
  std::string DefaultRoot(int drive) const override { return host_.DefaultRoot(drive); }
  std::string Internal(const std::string& path) const override { return host_.Internal(path); }
  std::string Shown(const std::string& path) const override { return host_.Shown(path); }
  std::string Who() const override { return host_.Who(); }
  pc::HostEntry Look(const std::string& path, bool follow) const override {
    return host_.Look(path, follow);
  }
  bool List(const std::string& folder, std::vector<std::string>* names) const override {
    return host_.List(folder, names);
  }
  bool SameName(const std::string& a, const std::string& b) const override {
    return host_.SameName(a, b);
  }
  int64_t Open(const std::string& path, Access access, bool follow,
               pc::HostFailure* fail) override {
    return host_.Open(path, access, follow, fail);
  }
  bool CanOpen(const std::string& path, Access access, pc::HostFailure* fail) const override {
    return host_.CanOpen(path, access, fail);
  }
  int64_t Create(const std::string& path, pc::HostFailure* fail) override {
    return host_.Create(path, fail);
  }
  int64_t Read(int64_t handle, void* buf, size_t n) override {
    // Counts calls, not bytes, so a read that finds nothing counts too.
    ++reads;
    return host_.Read(handle, buf, n);
  }
  int64_t Write(int64_t handle, const void* buf, size_t n) override {
    return host_.Write(handle, buf, n);
  }
  int64_t Seek(int64_t handle, int64_t offset, int whence) override {
    return host_.Seek(handle, offset, whence);
  }
  void Close(int64_t handle) override { host_.Close(handle); }
  bool SetReadOnly(const std::string& path, bool read_only) override {
    return host_.SetReadOnly(path, read_only);
  }
  bool Remove(const std::string& path) override { return host_.Remove(path); }

  int reads = 0;

 private:
  pc::HostFiles& host_ = host::NativeFiles();
};

// A screen is read in one go: a block that comes short is the file's last, and
// looking for more would cost every screen a read that finds nothing.
TEST(DosTextReader, ReadsNoFurtherThanAShortBlock) {
  // 1000 bytes come short of 4096 at once: one read. 4096 bytes fill the block, so only a second,
  // empty read shows the end. 5000 bytes give 4096 and then a short 904, and no third read may
  // follow.
  struct {
    size_t size;
    int reads;
  } cases[] = {{1000, 1}, {4096, 2}, {5000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Declared before the PC that keeps a pointer to it, so it is destroyed after the PC.
    CountedReads files;
    testsupport::PcOptions opt;
    opt.files = &files;
    testsupport::TestPc pc(opt);
    const std::string text(c.size, 'x');
    pc.WriteFile("T.TXT", text);
    door::DosTextReader r(4096, false);
    ASSERT_TRUE(r.Open("T.TXT"));
    // ReadLine adds to what the string already holds, so the limit grows with it. The text has no
    // line end, and the pieces must join up to the whole file.
    std::string all;
    while (!r.AtEnd()) r.ReadLine(&all, all.size() + 255);
    EXPECT_EQ(all, text);
    EXPECT_EQ(files.reads, c.reads);
  }
}

}  // namespace
