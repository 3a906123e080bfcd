#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "pc/Machine.h"
#include "support/Harness.h"

namespace {

using testsupport::ReadWholeFile;
using testsupport::TestPc;
namespace dos = pc::dos;

// Links are POSIX's here: Wine, where the Windows build's tests run, makes none.
#ifndef _WIN32
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// lstat looks at the link itself, so a link whose target is missing still counts.
bool IsLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link named LINK.GO beside its target: a read-only file, a folder, or nothing.
enum class Target { kFile, kFolder, kNothing };

struct LinkCase {
  const char* what;
  Target target;
  int set_attr;     // what setting the attributes answers
  mode_t mode = 0;  // of a target file
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.what;
}

class DosLinks : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    target_ = pc_.cwd + "/target";
    link_ = pc_.cwd + "/LINK.GO";
    switch (GetParam().target) {
      case Target::kFile:
        pc_.WriteFile("target", "the target's own text");
        // Only after the text is written, since a 0444 file could not be opened for writing.
        ASSERT_EQ(chmod(target_.c_str(), GetParam().mode), 0);
        break;
      case Target::kFolder:
        std::filesystem::create_directory(target_);
        break;
      case Target::kNothing:
        break;
    }
    // The relative name is looked up from the link's own folder, and the link can be made even
    // where no target exists.
    ASSERT_EQ(symlink("target", link_.c_str()), 0);
  }
  void ExpectTargetUntouched() {
    switch (GetParam().target) {
      case Target::kFile:
        EXPECT_EQ(ReadWholeFile(target_), "the target's own text");
        EXPECT_EQ(ModeOf(target_), GetParam().mode);
        break;
      case Target::kFolder:
        EXPECT_TRUE(std::filesystem::is_directory(target_));
        break;
      case Target::kNothing:
        EXPECT_FALSE(std::filesystem::exists(target_));  // nothing made through the link
        break;
    }
  }
  TestPc pc_;
  std::string target_, link_;
};

TEST_P(DosLinks, ChangesNeverReachTheTarget) {
  pc::Dos& d = pc_.m().dos;
  // One request lacks the read-only bit and the next has it, so a change that went through the
  // link would show on the 0444 or the 0644 target.
  EXPECT_EQ(d.SetAttributes("LINK.GO", dos::kArchive), GetParam().set_attr);
  EXPECT_EQ(d.SetAttributes("link.go", dos::kReadOnly), GetParam().set_attr);
  ExpectTargetUntouched();

  int err = 0;
  EXPECT_LT(d.Create("LINK.GO", &err), 0);
  EXPECT_EQ(err, dos::kAccessDenied);
  for (int mode : {dos::kWrite, dos::kReadWrite}) {
    err = 0;
    EXPECT_LT(d.Open("LINK.GO", mode, &err), 0) << mode;
    EXPECT_NE(err, dos::kOk) << mode;
  }
  ExpectTargetUntouched();
  EXPECT_TRUE(IsLink(link_));

  // A delete takes the link itself away.
  EXPECT_EQ(d.Delete("LINK.GO"), dos::kOk);
  EXPECT_FALSE(IsLink(link_));
  ExpectTargetUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DosLinks,
    ::testing::Values(LinkCase{"ReadOnlyFile", Target::kFile, dos::kAccessDenied, 0444},
                      LinkCase{"WritableFile", Target::kFile, dos::kAccessDenied, 0644},
                      LinkCase{"Folder", Target::kFolder, dos::kAccessDenied},
                      LinkCase{"Dangling", Target::kNothing, dos::kFileNotFound}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(DosLinks, ReadingMayFollowALink) {
  TestPc pc;
  pc.WriteFile("real.txt", "through the link");
  ASSERT_EQ(symlink("real.txt", (pc.cwd + "/LINK.TXT").c_str()), 0);
  int err = 0;
  int h = pc.m().dos.Open("link.txt", dos::kRead, &err);
  ASSERT_GE(h, 5);
  char buf[64] = {};
  EXPECT_EQ(pc.m().dos.Read(h, buf, sizeof buf, &err), 16);
  EXPECT_STREQ(buf, "through the link");
  pc.m().dos.Close(h);
}
#endif

TEST(DosFiles, CreateRefusesReadOnlyFilesAndFolders) {
  TestPc pc;
  pc.WriteFile("locked.txt", "kept");
  ASSERT_EQ(chmod((pc.cwd + "/locked.txt").c_str(), 0444), 0);
  std::filesystem::create_directory(pc.cwd + "/folder");
  for (const char* name : {"LOCKED.TXT", "FOLDER"}) {
    int err = 0;
    EXPECT_LT(pc.m().dos.Create(name, &err), 0) << name;
    EXPECT_EQ(err, dos::kAccessDenied) << name;
  }
  EXPECT_EQ(ReadWholeFile(pc.cwd + "/locked.txt"), "kept");
  int err = 0;
  int h = pc.m().dos.Create("NEW.TXT", &err);
  ASSERT_GE(h, 5);
  EXPECT_EQ(pc.m().dos.Write(h, "made", 4, &err), 4);
  pc.m().dos.Close(h);
  EXPECT_EQ(ReadWholeFile(pc.cwd + "/NEW.TXT"), "made");
}

// Small reads come from a block read ahead; positions, seeks and writes still see
// the file as if every byte had been read on its own.
TEST(DosFiles, BufferedReadsKeepTheFilePosition) {
  TestPc pc;
  std::string text;
  // Gives exactly 10000 bytes: 290 for 0 to 99, 3600 for 100 to 999, and 5 each for 1000 to 2221.
  for (int i = 0; text.size() < 10000; ++i) text += std::to_string(i) + ",";
  pc.WriteFile("data.txt", text);
  pc::Dos& d = pc.m().dos;
  int err = 0;
  int h = d.Open("DATA.TXT", dos::kReadWrite, &err);
  ASSERT_GE(h, 5);

  std::string got;
  char c = 0;
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(d.Read(h, &c, 1, &err), 1);
    got += c;
  }
  EXPECT_EQ(got, text.substr(0, 5000));
  // Moving by 0 from the current position (1) only reports where it is.
  EXPECT_EQ(d.Seek(h, 0, 1, &err), 5000);  // where the door stands, not the block's end

  std::string big(6000, '\0');  // larger than a block: straight from the file
  // Only 5000 of the 6000 bytes asked for are left, so the read comes back short, and the next one
  // returns 0 for the end of the file.
  EXPECT_EQ(d.Read(h, big.data(), big.size(), &err), static_cast<long>(text.size() - 5000));
  EXPECT_EQ(big.substr(0, text.size() - 5000), text.substr(5000));
  EXPECT_EQ(d.Read(h, &c, 1, &err), 0);

  // Seeking to 10 and reading one byte leaves the position at 11, so XY replaces bytes 11 and 12
  // and the next read gives byte 13.
  EXPECT_EQ(d.Seek(h, 10, 0, &err), 10);
  ASSERT_EQ(d.Read(h, &c, 1, &err), 1);
  EXPECT_EQ(c, text[10]);
  EXPECT_EQ(d.Write(h, "XY", 2, &err), 2);  // right after the byte read, not after the block
  ASSERT_EQ(d.Read(h, &c, 1, &err), 1);
  EXPECT_EQ(c, text[13]);
  d.Close(h);
  std::string want = text;
  want.replace(11, 2, "XY");
  EXPECT_EQ(ReadWholeFile(pc.cwd + "/data.txt"), want);

  // A handle used again starts without the previous file's block.
  pc.WriteFile("other.txt", "other");
  h = d.Open("OTHER.TXT", dos::kRead, &err);
  ASSERT_EQ(d.Read(h, &c, 1, &err), 1);
  EXPECT_EQ(c, 'o');
  d.Close(h);
}

}  // namespace
