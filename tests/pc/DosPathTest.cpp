// DOS paths over host folders: drive letters from KOVARI_DRIVE_x, letter case, both
// separators, drive-relative paths, ".." that stops at a drive's root, and files the
// process may not write counting as read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "host/system/NativeFiles.h"
#include "pc/Dos.h"
#include "pc/VirtualClock.h"
#include "support/Harness.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the machine's bus: its service step only refills the call countdown and does
// nothing else, so the drives can be tested without a machine.
class QuietBus : public pc::Bus {
 protected:
  void Service() override { countdown_ = kCallsPerService; }
};

// A host folder R holding Top.txt and Doors/Kovari/{DOOR.SYS, ro.txt (read-only)}, with
// C: mapped to R and D: to R/Doors, and the door started in R/Doors/Kovari.
struct Drives {
  std::string root = testsupport::MakeTempDir();
  QuietBus bus;
  pc::VirtualClock clock{0};
  // Declared after bus and clock, which it is built on, so it is destroyed before them.
  std::unique_ptr<pc::Dos> dos;

  Drives() {
    fs::create_directories(root + "/Doors/Kovari");
    std::ofstream(root + "/Top.txt") << "top";
    std::ofstream(root + "/Doors/Kovari/DOOR.SYS") << "COM1:";
    std::ofstream(root + "/Doors/Kovari/ro.txt") << "ro";
    chmod((root + "/Doors/Kovari/ro.txt").c_str(), 0444);
    pc::Dos::Config cfg;
    cfg.files = &host::NativeFiles();
    cfg.env["KOVARI_DRIVE_C"] = root;
    cfg.env["KOVARI_DRIVE_D"] = root + "/Doors/";
    cfg.host_cwd = root + "/Doors/Kovari";
    dos = std::make_unique<pc::Dos>(bus, clock, cfg);
  }
  ~Drives() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

struct PathCase {
  const char* name;
  const char* path;
  int mode;
  const char* host;  // under R; nullptr: the path names no host file at all
  int err;           // what opening it gives (0: it opens)
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name << ": \"" << c.path << "\"";
}

class DosPath : public testing::TestWithParam<PathCase> {};

TEST_P(DosPath, ResolvesAndOpensAsDosWould) {
  const PathCase& c = GetParam();
  Drives d;
  std::string host;
  bool resolved = d.dos->Resolve(c.path, &host);
  if (c.host) {
    EXPECT_TRUE(resolved);
    EXPECT_EQ(host, testsupport::HostPath(d.root + "/" + c.host));
  } else {
    EXPECT_FALSE(resolved);
  }
  int err = -1;
  int handle = d.dos->Open(c.path, c.mode, &err);
  if (c.err == pc::dos::kOk) {
    ASSERT_GE(handle, 5);
    EXPECT_EQ(d.dos->Close(handle), pc::dos::kOk);
  } else {
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(err, c.err);
  }
}

using namespace pc::dos;
// The spelling on the host, which Resolve has to return whatever letter case the door used.
constexpr const char* kDoorSys = "Doors/Kovari/DOOR.SYS";

// The door starts on D:, whose root is R/Doors. So \Kovari\DOOR.SYS begins there, C:top.txt begins
// at C:'s current folder, still its root, and in D:\..\..\Kovari both ".." stay at R/Doors instead
// of climbing to R.
INSTANTIATE_TEST_SUITE_P(
    Paths, DosPath,
    testing::Values(
        PathCase{"DriveAndFullPath", "C:\\Doors\\Kovari\\DOOR.SYS", kRead, kDoorSys, kOk},
        PathCase{"LetterCaseIgnored", "c:\\DOORS\\kovari\\door.sys", kRead, kDoorSys, kOk},
        PathCase{"ForwardSlashes", "C:/Doors/Kovari/DOOR.SYS", kRead, kDoorSys, kOk},
        PathCase{"MixedSeparators", "C:\\doors/KOVARI\\Door.Sys", kRead, kDoorSys, kOk},
        PathCase{"RelativeToTheCurrentDir", "door.sys", kRead, kDoorSys, kOk},
        PathCase{"RootOfTheCurrentDrive", "\\Kovari\\DOOR.SYS", kRead, kDoorSys, kOk},
        PathCase{"DriveRelativeOnAnotherDrive", "C:top.txt", kRead, "Top.txt", kOk},
        PathCase{"DriveRelativeOnTheCurrentDrive", "d:DOOR.SYS", kRead, kDoorSys, kOk},
        PathCase{"DotAndDotDot", "..\\KOVARI\\.\\DOOR.SYS", kRead, kDoorSys, kOk},
        PathCase{"DotDotStopsAtTheDrivesRoot", "D:\\..\\..\\Kovari\\DOOR.SYS", kRead, kDoorSys,
                 kOk},
        PathCase{"DotDotAtTheRootOfC", "C:\\..\\Top.txt", kRead, "Top.txt", kOk},
        PathCase{"UnmappedDrive", "Q:\\DOOR.SYS", kRead, nullptr, kInvalidDrive},
        PathCase{"EmptyPath", "", kRead, "Doors/Kovari", kFileNotFound},
        PathCase{"MissingFile", "C:\\Doors\\NONE.TXT", kRead, "Doors/NONE.TXT", kFileNotFound},
        PathCase{"MissingFolder", "C:\\NoDir\\X.TXT", kRead, "NoDir/X.TXT", kPathNotFound},
        PathCase{"FolderIsNoFile", "C:\\DOORS", kRead, "Doors", kAccessDenied},
        PathCase{"ReadOnlyOpensForReading", "RO.TXT", kRead, "Doors/Kovari/ro.txt", kOk},
        PathCase{"ReadOnlyRefusesWriting", "RO.TXT", kWrite, "Doors/Kovari/ro.txt", kAccessDenied},
        PathCase{"ReadOnlyRefusesReadWrite", "ro.txt", kReadWrite, "Doors/Kovari/ro.txt",
                 kAccessDenied},
        PathCase{"WritableOpensForWriting", "DOOR.SYS", kReadWrite, kDoorSys, kOk}),
    [](const testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

TEST(DosDrives, TheStartFolderPicksTheDriveWithTheLongestRoot) {
  Drives d;
  EXPECT_EQ(d.dos->CurrentDrive(), 3);  // D:, whose root holds the start folder
  EXPECT_EQ(d.dos->GetCurrentDir(), "Kovari");
  EXPECT_EQ(d.dos->GetCurrentDir(3), "");  // C: stays at its root
  pc::FindResult found;
  ASSERT_EQ(d.dos->FindFirst("*.TXT", 0, &found), pc::dos::kOk);
  EXPECT_EQ(found.name, "ro.txt");
  EXPECT_NE(found.attr & pc::dos::kReadOnly, 0);
}

#ifndef _WIN32
TEST(DosDrives, WithoutMappingsCIsTheHostRoot) {
  QuietBus bus;
  pc::VirtualClock clock{0};
  pc::Dos::Config cfg;
  cfg.files = &host::NativeFiles();
  cfg.host_cwd = "/tmp";
  pc::Dos dos(bus, clock, cfg);
  EXPECT_EQ(dos.CurrentDrive(), 2);
  EXPECT_EQ(dos.GetCurrentDir(), "tmp");
  std::string host;
  EXPECT_TRUE(dos.Resolve("C:\\", &host));
  EXPECT_EQ(host, "/");
  EXPECT_FALSE(dos.Resolve("D:\\", &host));
}
#else
// On Windows each drive is itself, and a name is found as its folder stores it.
TEST(DosDrives, WithoutMappingsTheDrivesAreWindowsOwn) {
  QuietBus bus;
  pc::VirtualClock clock{0};
  pc::Dos::Config cfg;
  cfg.files = &host::NativeFiles();
  cfg.host_cwd = "c:\\WINDOWS\\.\\";  // as a sysop might write it
  pc::Dos dos(bus, clock, cfg);
  EXPECT_EQ(dos.CurrentDrive(), 2);
  EXPECT_EQ(dos.GetCurrentDir(), "WINDOWS");
  std::string host;
  EXPECT_TRUE(dos.Resolve("C:\\", &host));
  EXPECT_EQ(host, "C:\\");
  EXPECT_TRUE(dos.Resolve("\\windows\\SYSTEM32\\Kernel32.DLL", &host));
  EXPECT_EQ(host, "C:\\windows\\system32\\kernel32.dll");
  EXPECT_EQ(dos.HostFacts("C:\\WINDOWS\\NOFOLDER\\DOOR.SYS", pc::dos::kRead),
            "the host's C:\\windows\\NOFOLDER\\DOOR.SYS: no folder C:\\windows\\NOFOLDER");
  // No device: NUL in a folder is only a name there.
  int err = 0;
  EXPECT_LT(dos.Open("C:\\WINDOWS\\NUL", pc::dos::kRead, &err), 0);
  EXPECT_EQ(err, pc::dos::kFileNotFound);
  EXPECT_FALSE(dos.Resolve("Q:\\", &host));  // a drive Windows does not have
}

// A board keeps its drop file open while the door runs, and may rewrite or remove it
// while the door has it open: both sides open it shared, as DOS's deny-none did.
TEST(DosFiles, SharedWithTheBoardBothWays) {
  Drives d;
  std::wstring path = std::filesystem::path(d.root + "/Doors/Kovari/DOOR.SYS").wstring();
  HANDLE board =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  int err = 0;
  int h = d.dos->Open("C:\\Doors\\Kovari\\DOOR.SYS", pc::dos::kRead, &err);
  ASSERT_GE(h, 5) << err;
  char buf[8] = {};
  EXPECT_EQ(d.dos->Read(h, buf, sizeof buf, &err), 5);
  EXPECT_STREQ(buf, "COM1:");
  CloseHandle(board);
  // The board removes it under the door's open handle.
  EXPECT_TRUE(DeleteFileW(path.c_str()));
  d.dos->Close(h);
  EXPECT_EQ(d.dos->Open("C:\\Doors\\Kovari\\DOOR.SYS", pc::dos::kRead, &err), -1);
  EXPECT_EQ(err, pc::dos::kFileNotFound);
}
#endif

}  // namespace

// The environment is one block of NAME=VALUE entries: a name is found whole, never as
// the start of a longer one or inside a value, and values keep their own '='.
TEST(DosEnvironment, FindsEachNameWhole) {
  QuietBus bus;
  pc::VirtualClock clock{0};
  pc::Dos::Config cfg;
  cfg.env = {{"KOVARI_NODE", "3"}, {"KOVARI_NODEX", "9"}, {"OPTS", "A=1;B=2"},
             {"EMPTY", ""},        {"PATH", "/bin"},      {"Z", "KOVARI_NODE=7"}};
  pc::Dos dos(bus, clock, cfg);
  struct {
    const char* name;
    const char* value;
  } cases[] = {{"KOVARI_NODE", "3"},
               {"KOVARI_NODEX", "9"},
               {"KOVARI_NOD", ""},
               {"OPTS", "A=1;B=2"},
               {"OPTS=A", ""},
               {"EMPTY", ""},
               {"PATH", "/bin"},
               {"path", ""},
               {"Z", "KOVARI_NODE=7"},
               {"", ""},
               {"ZZ", ""}};
  for (const auto& c : cases) EXPECT_EQ(dos.GetEnv(c.name), c.value) << c.name;
}
