// The host's files as DOS's file services need them. Dos keeps the DOS rules (drives,
// separators, case, attributes) and hands each host path here; src/host implements it
// for POSIX and for Windows. Host paths use '/' between folders on both hosts (a Windows
// one starts with its drive, "C:/BBS"), so that Dos can join and cut them alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// What a look at a host path found.
struct HostEntry {
  enum class Kind : uint8_t { kMissing, kFile, kFolder, kLink, kOther };
  Kind kind = Kind::kMissing;
  bool read_only = false;  // nobody may write it: it has the DOS read-only attribute
  uint64_t size = 0;
  // The last component as its folder stores it, where a host that ignores letter case
  // found it under another spelling; empty: as looked for.
  std::string name;
  // Why it is missing: kNotThere, or kDenied (a folder on its way may not be searched).
  enum class Why : uint8_t { kNotThere, kDenied, kOther };
  Why why = Why::kNotThere;
};

// Why a host call failed; `text` says it in the host's words.
struct HostFailure {
  enum class Kind : uint8_t { kNone, kNotThere, kDenied, kOther };
  Kind kind = Kind::kNone;
  std::string text;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  // The folder a drive letter stands for when the sysop maps none (0 = A:): empty for none.
  virtual std::string DefaultRoot(int drive) const = 0;
  // A host path as the sysop or the host gave it (a drive's folder, the current one, the
  // program's) in the form Dos joins and cuts, and back as the sysop writes it.
  virtual std::string Internal(const std::string& path) const { return path; }
  virtual std::string Shown(const std::string& path) const { return path; }
  // Who the door runs as, for a "permission denied to ..." ("user bbs (uid 1001)").
  virtual std::string Who() const = 0;

  // What `path` is; `follow` looks through a link to what it names.
  virtual HostEntry Look(const std::string& path, bool follow) const = 0;
  // The names in a folder, in the host's order; false when it cannot be read.
  virtual bool List(const std::string& folder, std::vector<std::string>* names) const = 0;
  // The host's case rule for one folder entry's name against another.
  virtual bool SameName(const std::string& a, const std::string& b) const = 0;

  // Files, by host handle; -1 with `fail` set when it cannot be done. `follow` false
  // refuses a link, so that writing never changes a file other than the one named.
  enum class Access : uint8_t { kRead, kWrite, kReadWrite };
  virtual int64_t Open(const std::string& path, Access access, bool follow, HostFailure* fail) = 0;
  // Whether the file would open so (and nothing waits for it to open); false with `fail`.
  virtual bool CanOpen(const std::string& path, Access access, HostFailure* fail) const = 0;
  // Creates or empties a plain file, never through a link.
  virtual int64_t Create(const std::string& path, HostFailure* fail) = 0;
  // Bytes read (0 at the end) or written, -1 on failure.
  virtual int64_t Read(int64_t handle, void* buf, size_t n) = 0;
  virtual int64_t Write(int64_t handle, const void* buf, size_t n) = 0;
  // whence 0 start, 1 current, 2 end; the new position or -1.
  virtual int64_t Seek(int64_t handle, int64_t offset, int whence) = 0;
  virtual void Close(int64_t handle) = 0;

  // The read-only attribute of a plain file, never through a link; false when refused.
  virtual bool SetReadOnly(const std::string& path, bool read_only) = 0;
  // Removes a file's name (a link itself, never what it names); false when refused.
  virtual bool Remove(const std::string& path) = 0;
};

}  // namespace pc
