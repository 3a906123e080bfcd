// DOS as the door sees it: time of day, version, environment, drives and
// directories, program execution, and file services with DOS path rules over
// host folders (each drive letter maps to a folder; names match regardless of case).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pc/Cpu.h"
#include "pc/HostFiles.h"
#include "pc/HostInterfaces.h"

namespace pc {

namespace dos {
// Error codes as INT 21h returns them.
constexpr int kOk = 0;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kInvalidAccess = 12;
constexpr int kInvalidDrive = 15;
constexpr int kNoMoreFiles = 18;
constexpr int kReadFault = 30;

// Open modes.
constexpr int kRead = 0;
constexpr int kWrite = 1;
constexpr int kReadWrite = 2;

// Attributes.
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolumeLabel = 0x08;
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kArchive = 0x20;
}  // namespace dos

struct DosTime {
  uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct FindResult {
  std::string name;  // as stored on the host
  uint8_t attr = 0;
  uint32_t size = 0;
};

class Dos {
 public:
  struct Config {
    // The host's files; null: none (every path is on a drive with no folder).
    HostFiles* files = nullptr;
    // Host folder for each drive letter; empty = KOVARI_DRIVE_x from `env`, else the
    // host's default for it (on POSIX, C: is "/" and the others are not mapped).
    std::array<std::string, 26> drives;
    std::string host_cwd;  // the host's current directory at start
    std::map<std::string, std::string> env;
    std::string program_path;  // the running program, host form
    int version_major = 6;
    int version_minor = 22;
  };

  // By value: the environment is moved in, not kept twice.
  Dos(Bus& bus, Clock& clock, Config cfg);

  // INT 21h for the register-level functions (19h, 0Eh, 25h, 2Bh, 2Ch, 30h, 35h).
  bool Int21(Regs& r);

  DosTime GetTime();
  int64_t NowUs() { return clock_.NowUs(); }

  std::string GetEnv(const std::string& name) const;
  // The running program's full path, as DOS records it.
  std::string ProgramPath() const;

  int CurrentDrive() const { return cur_drive_; }  // 0 = A:
  bool SelectDrive(int drive);
  // Current directory of a drive (0 = default), DOS form without drive and leading "\".
  std::string GetCurrentDir(int drive = 0) const;
  int ChangeDir(const std::string& path);

  // Host path for a DOS path (either separator, drive letters, any letter case), as the
  // sysop writes it. Returns false when the drive is not mapped.
  bool Resolve(const std::string& dos_path, std::string* host_path) const;

  // For the sysop: the host file that a DOS path names and, when it would not open in
  // `mode`, why ("the host's /srv/bbs/door.sys: permission denied to user bbs (uid
  // 1001)"); empty when the path's drive has no folder (DriveProblem tells that).
  std::string HostFacts(const std::string& dos_path, int mode) const;
  // Why `drive` (0 = A:) serves no path ("drive D: has no host folder ..."), or empty.
  std::string DriveProblem(int drive) const;
  // The drive a DOS path names, 0 = A:, the current one when it names none.
  int DriveOf(const std::string& dos_path) const;

  // File services. Handles are small integers; -1 with *err on failure.
  int Open(const std::string& path, int mode, int* err);
  int Create(const std::string& path, int* err);
  // Returns bytes read (0 at end), or -1 with *err.
  long Read(int handle, void* buf, size_t n, int* err);
  long Write(int handle, const void* buf, size_t n, int* err);
  // whence 0 start, 1 current, 2 end; returns the new position or -1.
  long Seek(int handle, long offset, int whence, int* err);
  int Close(int handle);
  int SetAttributes(const std::string& path, uint8_t attr);
  int Delete(const std::string& path);
  // Directory search (wildcards * and ?) in the pattern's directory.
  int FindFirst(const std::string& pattern, uint8_t attr, FindResult* out);

  // Runs a program and waits for it, keeping the machine serviced meanwhile.
  // Returns 0, or a DOS error when it could not be started.
  int Exec(const std::string& program, const std::string& tail);
  void SetRunner(ProgramRunner* r) { runner_ = r; }
  // Called by the machine while a child runs, so the lines keep being serviced.
  std::function<void()> service_while_waiting;
  std::function<void()> before_exec;
  std::function<void()> after_exec;
  int exec_count = 0;

 private:
  struct OpenFile {
    int64_t fd = -1;
    int mode = 0;
    // Read ahead in blocks: the door reads its files a character or a line at a time.
    std::vector<uint8_t> block;
    size_t pos = 0;  // next unread byte of the block
    size_t Buffered() const { return block.size() - pos; }
  };
  // Puts the host file back where the door's reading stands and forgets the block.
  void DropBlock(OpenFile& f);
  // Resolve's walk, in Dos's own form of host paths. `last`, when given, gets what the
  // walk's look (not through a link) found of the last component, or kMissing when the
  // walk did not look at it.
  bool Walk(const std::string& dos_path, std::string* host_path, HostEntry* last = nullptr) const;
  bool Locate(const std::string& dos_path, std::string* host, int* err,
              HostEntry* last = nullptr) const;
  // The open file behind a handle, unless it is closed or open only in `refused_mode`.
  OpenFile* FileFor(int handle, int refused_mode, int* err);

  Bus& bus_;
  Clock& clock_;
  // The time of day last worked out and the host times of its hundredth: a door that
  // polls its limits asks many times within one.
  DosTime time_;
  int64_t time_from_us_ = 0, time_until_us_ = 0;
  HostFiles* host_;
  std::array<std::string, 26> roots_;
  std::array<std::string, 26> cwd_;  // host form, per drive
  int cur_drive_ = 2;
  // NAME=VALUE entries one after another, each ending in a zero byte, as DOS keeps its
  // environment: a BBS often passes dozens of variables, and a map of strings held each
  // in blocks of its own, pages of them in every door.
  std::string env_;
  std::string program_path_;
  int ver_major_, ver_minor_;
  std::vector<OpenFile> files_;
  ProgramRunner* runner_ = nullptr;
};

}  // namespace pc
