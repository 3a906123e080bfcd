/*
 * Gives the door DOS drives, files, time and child programs on top of the host's files. Walk turns
 * a DOS path into a host path from the drive's root folder and its own current folder, and the
 * file calls build on it, mostly through Locate. Open files sit in a table whose index plus 5 is
 * the handle, and Read keeps a block per file that Write and Seek must drop first. Calls enter the
 * bus so the machine keeps up, and those that move data also note activity, so the door does not
 * seem idle.
 */
#include "pc/Dos.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pc {

namespace {

constexpr size_t kReadBlock = 4096;

// Adds a slash only where one is needed: "/" and "a" give "/a", "/x" and "a" give "/x/a", and an
// empty base gives the bare name.
std::string JoinHost(const std::string& base, const std::string& name) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out += base;
  if (!base.empty() && base.back() != '/') out += '/';
  out += name;
  return out;
}

// The parent of "/a" is "/", and so is the parent of "/" itself, so a climb ends there instead of
// running off the path.
std::string ParentHost(const std::string& p) {
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// The character after the root must be a slash or the end, or "/home/bb" would count as holding
// "/home/bbs". A root other than "/" must come without a trailing slash.
bool IsPrefixDir(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// DOS wildcard match, letters compared without regard to case.
bool WildMatch(const char* pat, const char* s) {
  for (; *pat; ++pat) {
    if (*pat == '*') {
      // The star tries the rest of the pattern at each remaining position, the end of the name
      // included, so it can stand for nothing at all. The loop leaves only through its two
      // returns.
      for (const char* t = s;; ++t) {
        if (WildMatch(pat + 1, t)) return true;
        if (!*t) return false;
      }
    }
    if (!*s) return false;
    if (*pat != '?' &&
        toupper(static_cast<unsigned char>(*pat)) != toupper(static_cast<unsigned char>(*s)))
      return false;
    ++s;
  }
  return *s == 0;
}

using Kind = HostEntry::Kind;

uint8_t AttrOf(const HostEntry& e) {
  if (e.kind == Kind::kFolder) return dos::kDirectory;
  uint8_t a = dos::kArchive;
  if (e.read_only) a |= dos::kReadOnly;
  return a;
}

// A mode that is neither read nor write counts as both.
HostFiles::Access AccessOf(int mode) {
  return mode == dos::kRead    ? HostFiles::Access::kRead
         : mode == dos::kWrite ? HostFiles::Access::kWrite
                               : HostFiles::Access::kReadWrite;
}

}  // namespace

Dos::Dos(Bus& bus, Clock& clock, Config cfg)
    : bus_(bus),
      clock_(clock),
      host_(cfg.files),
      roots_(std::move(cfg.drives)),
      program_path_(std::move(cfg.program_path)),
      ver_major_(cfg.version_major),
      ver_minor_(cfg.version_minor) {
  // The environment is one string of NAME=value entries, each closed by a zero byte; the 2 pays
  // for the equals sign and the zero. It must be built before the drive roots below, which are
  // looked up in it.
  size_t bytes = 0;
  for (const auto& [name, value] : cfg.env) bytes += name.size() + value.size() + 2;
  env_.reserve(bytes);
  for (const auto& [name, value] : cfg.env) {
    env_ += name;
    env_ += '=';
    env_ += value;
    env_ += '\0';
  }
  // A drive the configuration leaves unmapped takes its folder from KOVARI_DRIVE_x.
  for (int d = 0; d < 26; ++d)
    if (roots_[d].empty())
      roots_[d] = GetEnv(std::string("KOVARI_DRIVE_") + static_cast<char>('A' + d));
  std::string cwd = cfg.host_cwd.empty() ? "/" : cfg.host_cwd;
  if (host_ != nullptr) {
    for (int d = 0; d < 26; ++d) {
      roots_[d] = roots_[d].empty() ? host_->DefaultRoot(d) : host_->Internal(roots_[d]);
    }
    cwd = host_->Internal(cwd);
    program_path_ = host_->Internal(program_path_);
  }
  // IsPrefixDir and the ".." test in Walk compare roots as text, so trailing slashes must go; "/"
  // alone is kept.
  for (auto& r : roots_) {
    while (r.size() > 1 && r.back() == '/') r.pop_back();
  }
  // The start drive is the one whose root lies deepest around the working folder: with C at "/"
  // and D at "/bbs", starting in "/bbs/door" selects D. Between equal roots the later letter wins,
  // because of the >=.
  size_t best = 0;
  int best_drive = -1;
  for (int d = 0; d < 26; ++d) {
    if (roots_[d].empty()) continue;
    cwd_[d] = roots_[d];
    if (IsPrefixDir(roots_[d], cwd) && roots_[d].size() >= best) {
      best = roots_[d].size();
      best_drive = d;
    }
  }
  // When no root holds the folder, drive 2, which is C, becomes current, and the folder is kept
  // although it lies outside that drive's root.
  cur_drive_ = best_drive >= 0 ? best_drive : 2;
  cwd_[cur_drive_] = cwd;
}

// The time is worked out once per hundredth of a second and kept until the clock leaves that span,
// as a door may ask very often. At 3,723,456,789 microseconds into the day it is 1:02:03.45, good
// from 6,789 microseconds back for 10,000 in all.
DosTime Dos::GetTime() {
  bus_.Enter();
  int64_t now = clock_.NowUs();
  if (now >= time_from_us_ && now < time_until_us_) return time_;
  int64_t tod = now % kUsPerDay;
  // The remainder takes the sign of the dividend, so a time before the clock's zero is moved up
  // into the day.
  if (tod < 0) tod += kUsPerDay;
  DosTime t;
  int64_t secs = tod / 1000000;
  t.hour = static_cast<uint16_t>(secs / 3600);
  t.minute = static_cast<uint16_t>(secs / 60 % 60);
  t.second = static_cast<uint16_t>(secs % 60);
  t.hundredths = static_cast<uint16_t>(tod % 1000000 / 10000);
  // A day holds whole hundredths: this one ends at the day's end at the latest.
  time_ = t;
  time_from_us_ = now - tod % 10000;
  time_until_us_ = time_from_us_ + 10000;
  return t;
}

std::string Dos::GetEnv(const std::string& name) const {
  // With such a name the search below could split an entry in the wrong place: "A=B" would match
  // the entry "A=B=C" and return "C".
  if (name.find('=') != std::string::npos) return std::string();  // no such name
  for (size_t at = 0; at < env_.size();) {
    size_t end = env_.find('\0', at);
    size_t value = at + name.size() + 1;
    // The first test keeps the comparison inside this entry. Names must match in case, and a
    // variable that is set but empty gives the same answer as a missing one.
    if (value <= end && env_[value - 1] == '=' && env_.compare(at, name.size(), name) == 0)
      return env_.substr(value, end - value);
    at = end + 1;
  }
  return std::string();
}

// Takes the first drive in letter order that holds the program, not the deepest one: with C at "/"
// and D at "/bbs", "/bbs/door" becomes C:\bbs\door. If no drive holds it, the host path comes back
// unchanged.
std::string Dos::ProgramPath() const {
  std::string p = program_path_;
  for (int d = 0; d < 26; ++d) {
    if (!roots_[d].empty() && IsPrefixDir(roots_[d], p)) {
      std::string rest = roots_[d] == "/" ? p : p.substr(roots_[d].size());
      for (char& c : rest)
        if (c == '/') c = '\\';
      if (rest.empty() || rest[0] != '\\') rest = "\\" + rest;
      return std::string(1, static_cast<char>('A' + d)) + ":" + rest;
    }
  }
  return p;
}

bool Dos::SelectDrive(int drive) {
  bus_.Enter();
  if (drive < 0 || drive >= 26 || roots_[drive].empty()) return false;
  cur_drive_ = drive;
  return true;
}

// Drive 0 is the current one and 1 is A, unlike SelectDrive, where 0 is A. The result has no
// leading backslash: root "/bbs" with folder "/bbs/door/x" gives door\x. It is empty at the root,
// and also for a drive that has no folder.
std::string Dos::GetCurrentDir(int drive) const {
  int d = drive == 0 ? cur_drive_ : drive - 1;
  if (d < 0 || d >= 26 || roots_[d].empty()) return std::string();
  const std::string& root = roots_[d];
  const std::string& c = cwd_[d];
  std::string rest;
  // A folder outside the root, which the constructor can set, is shown as its whole host path
  // without the first slash.
  if (IsPrefixDir(root, c))
    rest = root == "/" ? c.substr(1) : c.size() > root.size() ? c.substr(root.size() + 1) : "";
  else
    rest = c.substr(c.empty() || c[0] != '/' ? 0 : 1);
  for (char& ch : rest)
    if (ch == '/') ch = '\\';
  return rest;
}

bool Dos::Resolve(const std::string& dos_path, std::string* host_path) const {
  if (!Walk(dos_path, host_path)) return false;
  if (host_ != nullptr) *host_path = host_->Shown(*host_path);
  return true;
}

// Follows the path one component at a time, trying the exact name first and then one that the host
// counts as the same. A missing component is no failure: its name is kept as typed, so that Create
// can name a new file and callers can tell what is absent. If asked, it hands back its look at the
// last component, which saves Open a second one.
bool Dos::Walk(const std::string& dos_path, std::string* host_path, HostEntry* last) const {
  std::string p = dos_path;
  for (char& c : p)
    if (c == '/') c = '\\';
  int drive = cur_drive_;
  if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0]))) {
    drive = toupper(static_cast<unsigned char>(p[0])) - 'A';
    p = p.substr(2);
  }
  // After a successful walk host_ is known to be set, which is why the callers use it without a
  // test of their own.
  if (drive < 0 || drive >= 26 || roots_[drive].empty() || host_ == nullptr) return false;
  const std::string& root = roots_[drive];
  // A path without a leading backslash starts in the named drive's own current folder, so D:X.TXT
  // depends on where D stands, not on the current drive.
  std::string base = (!p.empty() && p[0] == '\\') ? root : cwd_[drive];
  size_t i = 0;
  HostEntry st;
  bool seen = false;  // st is the look at base, not through a link
  while (i <= p.size()) {
    size_t j = p.find('\\', i);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    seen = false;
    if (comp == "..") {
      // At the drive's root ".." stays where it is, so a path that starts within the drive does
      // not climb above its root by dots.
      if (base != root) base = ParentHost(base);
      continue;
    }
    std::string exact = JoinHost(base, comp);
    st = host_->Look(exact, false);
    if (st.kind != Kind::kMissing) {
      // If the host reports the name as it is stored, that spelling replaces the typed one.
      base = st.name.empty() ? std::move(exact) : JoinHost(base, st.name);
      seen = true;
      continue;
    }
    std::string found;
    std::vector<std::string> names;
    // The exact name is not there, so the folder is listed and the first name that matches under
    // the host's rule is taken. Where two names differ only in case, the listing order decides.
    if (host_->List(base, &names)) {
      for (const std::string& name : names) {
        if (host_->SameName(name, comp)) {
          found = name;
          break;
        }
      }
    }
    base = JoinHost(base, found.empty() ? comp : found);
  }
  *host_path = std::move(base);
  // A name found through the listing, or not at all, was not looked at, so a blank entry goes back
  // and the caller looks for itself.
  if (last != nullptr) *last = seen ? st : HostEntry{};
  return true;
}

namespace {

// Who the door runs as, for a "permission denied" the sysop can act on.
std::string PermissionDenied(const HostFiles& files) {
  return "permission denied to " + files.Who();
}

// Why `host` is not there: the first folder on its way that is missing, or the file.
std::string WhyMissing(const HostFiles& files, const std::string& host) {
  // Climbs from the file while folders are missing and keeps the highest missing one. If "/bbs"
  // exists but "/bbs/door" does not, "/bbs/door/a.txt" is reported as no folder "/bbs/door", the
  // place where the sysop has to begin.
  std::string missing = host;
  for (std::string up = ParentHost(host); up != missing; up = ParentHost(up)) {
    HostEntry st = files.Look(up, true);
    if (st.kind != Kind::kMissing) {
      if (st.kind != Kind::kFolder) return files.Shown(up) + " is a file, not a folder";
      return missing == host ? "no such file" : "no folder " + files.Shown(missing);
    }
    if (st.why == HostEntry::Why::kDenied) return PermissionDenied(files);
    missing = up;
    if (up == "/") break;
  }
  return "no such file";
}

}  // namespace

int Dos::DriveOf(const std::string& dos_path) const {
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      isalpha(static_cast<unsigned char>(dos_path[0])))
    return toupper(static_cast<unsigned char>(dos_path[0])) - 'A';
  return cur_drive_;
}

// An empty answer means no problem was found, and is also given for a number outside A to Z. The
// checks go from the setting to the folder itself, so the text names the first thing that stands
// in the way.
std::string Dos::DriveProblem(int drive) const {
  if (drive < 0 || drive >= 26) return std::string();
  const std::string letter(1, static_cast<char>('A' + drive));
  const std::string var = "KOVARI_DRIVE_" + letter;
  if (roots_[drive].empty())
    return "drive " + letter + ": has no host folder: set " + var + " to the folder it stands for";
  if (host_ == nullptr) return "drive " + letter + ": has no host files";
  const std::string root = host_->Shown(roots_[drive]);
  HostEntry st = host_->Look(roots_[drive], true);
  if (st.kind == Kind::kMissing) {
    std::string why =
        st.why == HostEntry::Why::kDenied ? PermissionDenied(*host_) : "it does not exist";
    return "drive " + letter + ": is the host's " + root + " (" + var + "), but " + why;
  }
  if (st.kind != Kind::kFolder)
    return "drive " + letter + ": is the host's " + root + " (" + var + "), which is no folder";
  return std::string();
}

// Tests in much the same order as Open and puts the first obstacle into words. The bare host path
// means that nothing was found against opening it, and an empty string that the path leads to no
// host file name.
std::string Dos::HostFacts(const std::string& dos_path, int mode) const {
  std::string host;
  if (dos_path.empty() || !Walk(dos_path, &host)) return std::string();
  const std::string shown = "the host's " + host_->Shown(host);
  HostEntry st = host_->Look(host, true);
  if (st.kind == Kind::kMissing)
    return shown + ": " +
           (st.why == HostEntry::Why::kDenied ? PermissionDenied(*host_)
                                              : WhyMissing(*host_, host));
  if (st.kind == Kind::kFolder) return shown + ": a folder, not a file";
  if (st.kind != Kind::kFile) return shown + ": not a regular file";
  if (mode != dos::kRead && st.read_only)
    return shown +
           ": read-only, and the door must be allowed to write it (though it only reads it)";
  HostFailure fail;
  if (!host_->CanOpen(host, AccessOf(mode), &fail))
    return shown + ": " +
           (fail.kind == HostFailure::Kind::kDenied ? PermissionDenied(*host_) : fail.text);
  return shown;
}

// An empty path counts as a file not found; otherwise the walk fails over the drive, so that is
// the error reported.
bool Dos::Locate(const std::string& dos_path, std::string* host, int* err, HostEntry* last) const {
  if (dos_path.empty() || !Walk(dos_path, host, last)) {
    if (err) *err = dos_path.empty() ? dos::kFileNotFound : dos::kInvalidDrive;
    return false;
  }
  return true;
}

// Changes the folder kept for the path's drive and leaves the current drive alone: with C current,
// D:\DOORS takes effect once D is used. Failures all come back as path not found, a bad drive
// included.
int Dos::ChangeDir(const std::string& path) {
  bus_.Enter();
  std::string host;
  int err = 0;
  if (!Locate(path, &host, &err)) return dos::kPathNotFound;
  if (host_->Look(host, true).kind != Kind::kFolder) return dos::kPathNotFound;
  std::string p = path;
  int drive = cur_drive_;
  if (p.size() >= 2 && p[1] == ':') drive = toupper(static_cast<unsigned char>(p[0])) - 'A';
  cwd_[drive] = host;
  return dos::kOk;
}

int Dos::Open(const std::string& path, int mode, int* err) {
  bus_.Enter();
  std::string host;
  int e = 0;
  // Callers may pass no place for the error; pointing at a local spares the later assignments a
  // test.
  if (!err) err = &e;
  HostEntry st;
  if (!Locate(path, &host, err, &st)) return -1;
  // The walk has looked at a plain file already; a link, a folder or a name matched
  // without regard to case is looked at again, through to what it names.
  if (st.kind != Kind::kFile) {
    st = host_->Look(host, true);
    if (st.kind == Kind::kMissing) {
      *err = host_->Look(ParentHost(host), true).kind != Kind::kMissing ? dos::kFileNotFound
                                                                        : dos::kPathNotFound;
      return -1;
    }
  }
  // DOS knows files and directories only; pipes and devices are not openable here.
  if (st.kind != Kind::kFile) {
    *err = dos::kAccessDenied;
    return -1;
  }
  if (mode != dos::kRead && st.read_only) {
    *err = dos::kAccessDenied;  // the read-only attribute holds even for root
    return -1;
  }
  // Reading may follow a link; writing through one would change a file that is not
  // the one named, so a link refuses as a read-only file does.
  HostFailure fail;
  int64_t fd = host_->Open(host, AccessOf(mode), mode == dos::kRead, &fail);
  if (fd < 0) {
    *err = fail.kind == HostFailure::Kind::kNotThere ? dos::kFileNotFound : dos::kAccessDenied;
    return -1;
  }
  bus_.NoteActivity();
  // A closed entry is used again before the table grows, so handle numbers stay low. They start at
  // 5 because DOS keeps 0 to 4 for the standard devices.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].fd < 0) {
      files_[i] = OpenFile{fd, mode};
      return static_cast<int>(i) + 5;
    }
  }
  files_.push_back(OpenFile{fd, mode});
  // The size already counts the new entry: the first file gives 1 + 4 = 5, the same as index 0 + 5
  // above.
  return static_cast<int>(files_.size()) + 4;
}

int Dos::Create(const std::string& path, int* err) {
  bus_.Enter();
  std::string host;
  int e = 0;
  if (!err) err = &e;
  if (!Locate(path, &host, err)) return -1;
  // The look does not follow a link, so the link itself is seen and refused, whatever it points
  // to.
  HostEntry st = host_->Look(host, false);
  if (st.kind != Kind::kMissing && (st.kind != Kind::kFile || st.read_only)) {
    *err = dos::kAccessDenied;  // a read-only file, a folder, a link: not to be emptied
    return -1;
  }
  // Never through a link: one put there since is refused too, dangling ones included.
  HostFailure fail;
  int64_t fd = host_->Create(host, &fail);
  if (fd < 0) {
    *err = fail.kind == HostFailure::Kind::kNotThere ? dos::kPathNotFound : dos::kAccessDenied;
    return -1;
  }
  files_.push_back(OpenFile{fd, dos::kReadWrite});
  return static_cast<int>(files_.size()) + 4;
}

// A handle is refused when it is out of range, closed, or open in the one mode the caller rules
// out: Read rules out write-only files and Write read-only ones, while Seek and Close pass -1 to
// rule out none. The pointer holds until the table grows, so it must not be kept across an Open or
// Create.
Dos::OpenFile* Dos::FileFor(int handle, int refused_mode, int* err) {
  size_t i = static_cast<size_t>(handle - 5);
  if (handle < 5 || i >= files_.size() || files_[i].fd < 0 || files_[i].mode == refused_mode) {
    if (err) *err = dos::kInvalidHandle;
    return nullptr;
  }
  return &files_[i];
}

void Dos::DropBlock(OpenFile& f) {
  // The host's position is ahead of the program's by the bytes not yet handed out. After 100 bytes
  // taken from a block of 4096 the host stands at 4096, and going back 3996 puts it at 100, where
  // the program believes it is.
  if (f.Buffered() > 0) host_->Seek(f.fd, -static_cast<int64_t>(f.Buffered()), 1);
  f.block.clear();
  f.pos = 0;
}

long Dos::Read(int handle, void* buf, size_t n, int* err) {
  bus_.Enter();
  OpenFile* f = FileFor(handle, dos::kWrite, err);
  if (!f) return -1;
  auto* out = static_cast<uint8_t*>(buf);
  // What is left of the block comes first, since those bytes lie before the host's position. If
  // more is wanted after that, the block is used up and may be filled again.
  size_t done = std::min(n, f->Buffered());
  if (done > 0) {
    std::memcpy(out, f->block.data() + f->pos, done);
    f->pos += done;
  }
  while (done < n) {
    // A small read fills a block and is served from it; a large one goes straight through.
    bool direct = n - done >= kReadBlock;
    uint8_t* into = out + done;
    size_t want = n - done;
    if (!direct) {
      f->block.resize(kReadBlock);
      f->pos = 0;
      into = f->block.data();
      want = kReadBlock;
    }
    int64_t r = host_->Read(f->fd, into, want);
    if (r <= 0) {
      // The block was stretched to full size before the read; left so, its filler would be served
      // as file data next time.
      if (!direct) f->block.clear();
      if (r == 0) break;
      if (err) *err = dos::kReadFault;
      return -1;
    }
    size_t got = static_cast<size_t>(r);
    if (direct) {
      done += got;
      // Open takes plain files only, and those come short only at their end: the
      // caller has all there is without one more read that finds nothing.
      if (got < want) break;
      continue;
    }
    // Cut to what really came, so that a short last block does not offer bytes past the end of the
    // file.
    f->block.resize(got);
    size_t take = std::min(got, n - done);
    std::memcpy(out + done, f->block.data(), take);
    f->pos = take;
    done += take;
  }
  bus_.NoteActivity();
  return static_cast<long>(done);
}

long Dos::Write(int handle, const void* buf, size_t n, int* err) {
  bus_.Enter();
  OpenFile* f = FileFor(handle, dos::kRead, err);
  if (!f) return -1;
  // Without this the bytes would land after the block read ahead, not at the program's position.
  DropBlock(*f);
  int64_t r = host_->Write(f->fd, buf, n);
  if (r < 0) {
    if (err) *err = dos::kAccessDenied;
    return -1;
  }
  bus_.NoteActivity();
  return static_cast<long>(r);
}

long Dos::Seek(int handle, long offset, int whence, int* err) {
  bus_.Enter();
  OpenFile* f = FileFor(handle, -1, err);
  if (!f) return -1;
  // Needed for a move relative to the current position, which the host would otherwise count from
  // the end of the block.
  DropBlock(*f);
  // Whence 0 counts from the start, 1 from the current position, and any other value from the end.
  int64_t r = host_->Seek(f->fd, offset, whence == 0 || whence == 1 ? whence : 2);
  if (r < 0) {
    if (err) *err = dos::kReadFault;
    return -1;
  }
  return static_cast<long>(r);
}

int Dos::Close(int handle) {
  bus_.Enter();
  OpenFile* f = FileFor(handle, -1, nullptr);
  if (!f) return dos::kInvalidHandle;
  // The entry is then reset, not erased: handles are indexes into the table, and erasing one would
  // shift the numbers of the files behind it.
  host_->Close(f->fd);
  *f = OpenFile{};
  return dos::kOk;
}

// Of the attribute bits just read-only reaches the host; the others are accepted and dropped.
int Dos::SetAttributes(const std::string& path, uint8_t attr) {
  bus_.Enter();
  std::string host;
  int err = 0;
  if (!Locate(path, &host, &err)) return err;
  HostEntry st = host_->Look(host, true);
  if (st.kind == Kind::kMissing) return dos::kFileNotFound;
  if (st.kind == Kind::kFolder) return dos::kAccessDenied;
  // A link's target is not the file named: its attributes are not ours to change.
  if (host_->Look(host, false).kind == Kind::kLink) return dos::kAccessDenied;
  if (!host_->SetReadOnly(host, (attr & dos::kReadOnly) != 0)) return dos::kAccessDenied;
  return dos::kOk;
}

int Dos::Delete(const std::string& path) {
  bus_.Enter();
  std::string host;
  int err = 0;
  if (!Locate(path, &host, &err)) return err;
  // A link is judged as itself here, so one whose target is gone can still be deleted. The
  // read-only attribute protects a file as it does in DOS.
  HostEntry st = host_->Look(host, false);
  if (st.kind == Kind::kMissing) return dos::kFileNotFound;
  if (st.kind == Kind::kFolder || st.read_only) return dos::kAccessDenied;
  if (!host_->Remove(host)) return dos::kAccessDenied;
  bus_.NoteActivity();
  return dos::kOk;
}

// Returns the first match in the order in which the host lists the folder. The result is filled in
// only on success.
int Dos::FindFirst(const std::string& pattern, uint8_t attr, FindResult* out) {
  bus_.Enter();
  std::string p = pattern;
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string dir_part, name_part = p;
  // The colon also ends the folder part: D:*.TXT splits into D: and *.TXT, which searches D's
  // current folder.
  auto cut = p.find_last_of("\\:");
  if (cut != std::string::npos) {
    dir_part = p.substr(0, cut + 1);
    name_part = p.substr(cut + 1);
  }
  std::string host_dir;
  if (!Walk(dir_part.empty() ? std::string(".") : dir_part, &host_dir)) return dos::kInvalidDrive;
  std::vector<std::string> names;
  if (!host_->List(host_dir, &names)) return dos::kPathNotFound;
  for (const std::string& name : names) {
    if (!WildMatch(name_part.c_str(), name.c_str())) continue;
    HostEntry st = host_->Look(JoinHost(host_dir, name), true);
    // The look follows links, so one that leads nowhere is passed over.
    if (st.kind == Kind::kMissing) continue;
    uint8_t a = AttrOf(st);
    // Folders turn up only when the caller asks for them; plain files are returned whatever
    // attributes were given.
    if ((a & dos::kDirectory) && !(attr & dos::kDirectory)) continue;
    if (st.kind != Kind::kFile && st.kind != Kind::kFolder) continue;
    out->name = name;
    out->attr = a;
    out->size = static_cast<uint32_t>(st.size);
    return dos::kOk;
  }
  return dos::kNoMoreFiles;
}

// Runs a program and returns when it has ended. The result says whether it could be started, not
// how it finished.
int Dos::Exec(const std::string& program, const std::string& tail) {
  bus_.Enter();
  if (!runner_ || program.empty()) return dos::kFileNotFound;
  std::string host;
  if (host_ == nullptr) return dos::kFileNotFound;
  // The name is tried as a DOS path first, and only if nothing is there as a host path.
  if (!Walk(program, &host) || host_->Look(host, true).kind == Kind::kMissing) {
    host = program;  // a host path such as the user's shell
    if (host_->Look(host, true).kind == Kind::kMissing) return dos::kFileNotFound;
  }
  std::vector<std::string> args;
  size_t i = 0;
  // Arguments are split at spaces alone, and a run of spaces makes no empty ones. Quotes are
  // ordinary characters and do not hold an argument together.
  while (i < tail.size()) {
    while (i < tail.size() && tail[i] == ' ') ++i;
    size_t j = tail.find(' ', i);
    if (j == std::string::npos) j = tail.size();
    if (j > i) args.push_back(tail.substr(i, j - i));
    i = j;
  }
  if (before_exec) before_exec();
  // The host's own form of both paths: a Windows program reads '/' as a switch.
  if (!runner_->Start(host_->Shown(host), args, host_->Shown(cwd_[cur_drive_])))
    return dos::kFileNotFound;
  ++exec_count;
  // The door stands still in this loop, so the hook is what gives the rest of the machine its turn
  // while the child runs.
  while (!runner_->Finished()) {
    if (service_while_waiting) service_while_waiting();
  }
  if (after_exec) after_exec();
  return dos::kOk;
}

// Answers the few DOS functions that the door calls by number, chosen by AH; false tells the
// caller that the function was not handled.
bool Dos::Int21(Regs& r) {
  switch (r.ah()) {
    case 0x0E:
      SelectDrive(r.dl());
      // AL is the count of drive letters, not a success code: it is 26 even when the drive was
      // refused and the old one stays current.
      r.set_al(26);
      return true;
    case 0x19:
      r.set_al(static_cast<uint8_t>(cur_drive_));
      return true;
    case 0x2B: {  // set date: the host clock is not ours to change; only validate
      // The ranges are tested one by one, with days 1 to 31 taken for any month.
      bool ok = r.cx >= 1980 && r.cx <= 2099 && r.dh() >= 1 && r.dh() <= 12 && r.dl() >= 1 &&
                r.dl() <= 31;
      r.set_al(ok ? 0x00 : 0xFF);
      return true;
    }
    case 0x2C: {
      DosTime t = GetTime();
      r.set_ch(static_cast<uint8_t>(t.hour));
      r.set_cl(static_cast<uint8_t>(t.minute));
      r.set_dh(static_cast<uint8_t>(t.second));
      r.set_dl(static_cast<uint8_t>(t.hundredths));
      return true;
    }
    case 0x30:
      r.set_al(static_cast<uint8_t>(ver_major_));
      r.set_ah(static_cast<uint8_t>(ver_minor_));
      r.bx = 0;
      r.cx = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace pc
