/*
 * Carries out the file services with a few POSIX calls per method. Open and Create return the
 * descriptor itself as the handle that Read, Write, Seek and Close take back, and the object keeps
 * no record of it, so whoever opened a file has to close it. Where a method fills in a
 * HostFailure, it does so only on failure.
 */
#include "host/system/PosixFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/system/NativeFiles.h"

namespace host {

namespace {

// Two errors have a kind of their own; others, such as EROFS, share kOther and differ only in the
// system's text.
pc::HostFailure FailureOf(int err) {
  using K = pc::HostFailure::Kind;
  return {err == ENOENT   ? K::kNotThere
          : err == EACCES ? K::kDenied
                          : K::kOther,
          std::strerror(err)};
}

int FlagsOf(pc::HostFiles::Access access) {
  using A = pc::HostFiles::Access;
  return access == A::kRead ? O_RDONLY : access == A::kWrite ? O_WRONLY : O_RDWR;
}

}  // namespace

std::string PosixFiles::DefaultRoot(int drive) const {
  return drive == 2 ? "/" : "";
}

std::string PosixFiles::Who() const {
  uid_t uid = geteuid();
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[1024];
  std::string who = "uid " + std::to_string(uid);
  // For an id without a passwd entry the call may return 0 and leave found null, so both are
  // tested. The bare uid is the answer then, as it is when buf is too small.
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
    who = "user " + std::string(found->pw_name) + " (" + who + ")";
  return who;
}

pc::HostEntry PosixFiles::Look(const std::string& path, bool follow) const {
  using K = pc::HostEntry::Kind;
  struct stat st;
  pc::HostEntry e;
  // With follow, a dangling link counts as not there; without it, a link is reported as kLink.
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    e.why = errno == EACCES   ? pc::HostEntry::Why::kDenied
            : errno == ENOENT ? pc::HostEntry::Why::kNotThere
                              : pc::HostEntry::Why::kOther;
    return e;
  }
  e.kind = S_ISREG(st.st_mode)   ? K::kFile
           : S_ISDIR(st.st_mode) ? K::kFolder
           : S_ISLNK(st.st_mode) ? K::kLink
                                 : K::kOther;
  // The read-only attribute holds even for root: the write bits say it, not access().
  e.read_only = (st.st_mode & 0222) == 0;
  e.size = static_cast<uint64_t>(st.st_size);
  return e;
}

// Appends to what the vector already holds, in the order the folder yields, with the entries for
// the folder itself and its parent included.
bool PosixFiles::List(const std::string& folder, std::vector<std::string>* names) const {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* e = readdir(dir)) names->push_back(e->d_name);
  closedir(dir);
  return true;
}

bool PosixFiles::SameName(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

int64_t PosixFiles::Open(const std::string& path, Access access, bool follow,
                         pc::HostFailure* fail) {
  // O_CLOEXEC keeps the descriptor from programs started later, and O_NOCTTY keeps a terminal
  // opened by name from becoming the controlling one.
  int flags = FlagsOf(access) | O_CLOEXEC | O_NOCTTY;
  // This refuses a link as the last part of the path; links among the folders before it are still
  // followed.
  if (!follow) flags |= O_NOFOLLOW;
  int fd = open(path.c_str(), flags);
  if (fd < 0) *fail = FailureOf(errno);
  return fd;
}

// Asks by really opening, so the system's own rules decide, then closes again. Nothing is created
// or emptied.
bool PosixFiles::CanOpen(const std::string& path, Access access, pc::HostFailure* fail) const {
  // O_NONBLOCK: a FIFO put there since would wait for a writer.
  int fd = open(path.c_str(), FlagsOf(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *fail = FailureOf(errno);
    return false;
  }
  close(fd);
  return true;
}

// An existing file is emptied and keeps its mode; a new one gets 0644 less the umask.
int64_t PosixFiles::Create(const std::string& path, pc::HostFailure* fail) {
  // O_NOFOLLOW: a link put there since is refused too, dangling ones included.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) *fail = FailureOf(errno);
  return fd;
}

int64_t PosixFiles::Read(int64_t handle, void* buf, size_t n) {
  for (;;) {
    ssize_t r = read(static_cast<int>(handle), buf, n);
    // A count below n, and 0 at the end of the file, go back as they are; only an interrupted read
    // is repeated.
    if (r >= 0 || errno != EINTR) return r;
  }
}

int64_t PosixFiles::Write(int64_t handle, const void* buf, size_t n) {
  return write(static_cast<int>(handle), buf, n);
}

// Returns the new position from the start of the file, or -1. A whence other than 0 or 1 counts
// from the end.
int64_t PosixFiles::Seek(int64_t handle, int64_t offset, int whence) {
  return lseek(static_cast<int>(handle), static_cast<off_t>(offset),
               whence == 0   ? SEEK_SET
               : whence == 1 ? SEEK_CUR
                             : SEEK_END);
}

void PosixFiles::Close(int64_t handle) {
  close(static_cast<int>(handle));
}

bool PosixFiles::SetReadOnly(const std::string& path, bool read_only) {
  // AT_SYMLINK_NOFOLLOW also refuses a link that replaced the file since the look.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t m = st.st_mode & 07777;
  // Setting takes away all three write bits, clearing gives back the owner's alone: 0664 becomes
  // 0444, then 0644.
  m = read_only ? (m & ~0222) : (m | S_IWUSR);
  return fchmodat(AT_FDCWD, path.c_str(), m, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PosixFiles::Remove(const std::string& path) {
  // unlink takes away a link itself, not the file it names.
  return unlink(path.c_str()) == 0;
}

pc::HostFiles& NativeFiles() {
  static PosixFiles files;
  return files;
}

}  // namespace host
