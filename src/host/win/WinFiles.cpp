/*
 * Carries out the door's file operations with Win32 calls while its callers see UTF-8 paths with
 * forward slashes. Internal turns a path as typed into that form, Native turns it into what
 * Windows takes just before a call, and Shown makes it readable for the sysop. Open and Create
 * give out a Windows handle as an int64_t, or -1, which Read, Write and Seek take until Close ends
 * it. Calls that may change a file open the name without following links, check the handle, and
 * then act on that same handle, so the name cannot come to mean something else in between.
 */
#include "host/win/WinFiles.h"

#include <windows.h>

#include <algorithm>

#include "host/system/NativeFiles.h"

namespace host::win {

namespace {

// The first call only measures, the second fills the buffer. Empty text returns early because the
// API treats a length of 0 as an error. With flags of 0, malformed UTF-8 becomes replacement
// characters instead of failing.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// len is in UTF-16 units without the terminator, so the result holds no trailing NUL.
std::string Narrow(const wchar_t* w, size_t len) {
  if (len == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

// Expects forward slashes: "C:" and "C:/DOORS" pass, but "C:DOORS", which is relative to the
// drive's current folder, does not.
bool IsDrivePath(const std::string& p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
         (p.size() == 2 || p[2] == '/');
}

// The name Windows' own calls take. Full paths go in the \\?\ form: no name is
// re-read as a device (NUL, COM1 in any folder), and none is cut at MAX_PATH.
std::wstring Native(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  if (IsDrivePath(path)) {
    // \\?\C: would name the volume itself; only with the final backslash is it the root folder.
    if (p.size() == 2) p += '\\';
    return L"\\\\?\\" + Wide(p);
  }
  if (p.size() > 2 && p[0] == '\\' && p[1] == '\\' && p[2] != '?' && p[2] != '.')
    return L"\\\\?\\UNC\\" + Wide(p.substr(2));
  return Wide(p);
}

// A drive with no disk in it or an unreachable share counts as not there, just like a missing
// file. A sharing violation falls to kOther.
pc::HostEntry::Why WhyOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return pc::HostEntry::Why::kNotThere;
    case ERROR_ACCESS_DENIED:
      return pc::HostEntry::Why::kDenied;
    default:
      return pc::HostEntry::Why::kOther;
  }
}

std::string SystemText(DWORD err) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so it must go back by LocalFree. If there is no text, the pointer stays null, which
  // LocalFree accepts.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n > 0 ? Narrow(text, n) : "Windows error " + std::to_string(err);
  LocalFree(text);
  // System messages end in a full stop and a line break; without them the text fits inside a
  // longer sentence.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
    s.pop_back();
  return s;
}

pc::HostFailure FailureOf(DWORD err) {
  using K = pc::HostFailure::Kind;
  pc::HostEntry::Why why = WhyOf(err);
  return {why == pc::HostEntry::Why::kNotThere ? K::kNotThere
          : why == pc::HostEntry::Why::kDenied ? K::kDenied
                                               : K::kOther,
          SystemText(err)};
}

HANDLE AsHandle(int64_t h) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}
int64_t AsInt(HANDLE h) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(h));
}

// A failed query counts as a link too, so callers refuse what they could not check.
bool IsReparse(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return !GetFileInformationByHandle(h, &info) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Others on the board may go on reading and writing a file the door has open (the
// board's own drop file, a users file), as DOS's deny-none sharing let them.
constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens an existing file and never creates one. Failure gives nullptr, not INVALID_HANDLE_VALUE,
// with *fail filled in; on success the caller must close the handle.
HANDLE OpenHandle(const std::string& path, pc::HostFiles::Access access, bool follow,
                  pc::HostFailure* fail) {
  using A = pc::HostFiles::Access;
  DWORD want = access == A::kRead    ? GENERIC_READ
               : access == A::kWrite ? GENERIC_WRITE
                                     : GENERIC_READ | GENERIC_WRITE;
  // While the door only reads, others may also delete or rename the file; once it writes, they may
  // not.
  DWORD share = access == A::kRead ? kShared | FILE_SHARE_DELETE : kShared;
  // Without follow, the link itself is opened, which is what lets IsReparse see it below.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(Native(path).c_str(), want, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *fail = FailureOf(GetLastError());
    return nullptr;
  }
  // A name can also open a device or a pipe, where sizes and seeks mean nothing.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *fail = {pc::HostFailure::Kind::kOther, "not a file"};
    return nullptr;
  }
  if (!follow && IsReparse(h)) {
    CloseHandle(h);
    *fail = {pc::HostFailure::Kind::kDenied, "a link, not to be written through"};
    return nullptr;
  }
  return h;
}

}  // namespace

std::string WinFiles::DefaultRoot(int drive) const {
  // Bit 0 of the mask is A:, so drive 2 tests bit 2 and gives "C:". The range check comes first to
  // keep the shift valid.
  if (drive < 0 || drive >= 26 || (GetLogicalDrives() & (1u << drive)) == 0) return "";
  return std::string(1, static_cast<char>('A' + drive)) + ":";
}

std::string WinFiles::Internal(const std::string& path) const {
  if (path.empty()) return path;
  std::wstring w = Wide(path);
  // The UNC form is tested first because it also begins with \\?\. Its prefix is 8 characters
  // long, and \\?\UNC\srv\share becomes \\srv\share again.
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0)
    w = L"\\\\" + w.substr(8);
  else if (w.rfind(L"\\\\?\\", 0) == 0)
    w = w.substr(4);
  // Relative folders and ".." as the sysop may write them become one full path.
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n > 0) {
    std::wstring full(n, L'\0');
    // The measuring call counts the terminator, this one does not, so success means n is below
    // full.size(). Should the path no longer fit, w stays as it was.
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n > 0 && n < full.size()) w = full.substr(0, n);
  }
  std::string p = Narrow(w.data(), w.size());
  // Trailing slashes go as well, so "C:\" ends as "C:"; Native and Shown put the root's backslash
  // back.
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // IsDrivePath has proved p[0] a letter, so 'a' or above means lower case.
  if (IsDrivePath(p) && p[0] >= 'a') p[0] = static_cast<char>(p[0] - 'a' + 'A');
  return p;
}

std::string WinFiles::Shown(const std::string& path) const {
  std::string p = path;
  std::replace(p.begin(), p.end(), '/', '\\');
  if (IsDrivePath(path) && p.size() == 2) p += '\\';
  return p;
}

std::string WinFiles::Who() const {
  wchar_t name[257];
  DWORD n = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &n) || n == 0) return "this user";
  // GetUserNameW counts the terminator in n, hence one less.
  return "user " + Narrow(name, n - 1);
}

pc::HostEntry WinFiles::Look(const std::string& path, bool follow) const {
  using K = pc::HostEntry::Kind;
  pc::HostEntry e;
  // With no slash, find_last_of gives npos, and adding 1 wraps to 0: the whole path is the name.
  std::string last = path.substr(path.find_last_of('/') + 1);
  if (last.find_first_of("*?") != std::string::npos) return e;  // no such name on Windows
  std::wstring w = Native(path);
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) {
    e.why = WhyOf(GetLastError());
    return e;
  }
  DWORD attrs = d.dwFileAttributes;
  uint64_t size = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  // The attributes so far describe the link itself. Opening it without
  // FILE_FLAG_OPEN_REPARSE_POINT reaches its target, and BACKUP_SEMANTICS is needed in case that
  // is a folder. A dangling link fails here and reports why.
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && follow) {
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, kShared | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE) {
      e.why = WhyOf(GetLastError());
      return e;
    }
    bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) {
      e.why = pc::HostEntry::Why::kOther;
      return e;
    }
    attrs = info.dwFileAttributes;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  // The link test comes first because a link to a folder carries the directory attribute too.
  e.kind = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow ? K::kLink
           : (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0              ? K::kFolder
           : (attrs & FILE_ATTRIBUTE_DEVICE) != 0                 ? K::kOther
                                                                  : K::kFile;
  e.read_only = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  e.size = size;
  // The name as stored, for the sysop's messages and DOS's listings as on POSIX.
  WIN32_FIND_DATAW found;
  // A drive's root has no entry in any folder, so a search could not find its name.
  bool drive_root = path.size() == 2 && IsDrivePath(path);
  if (!follow && !drive_root) {
    HANDLE h =
        FindFirstFileExW(w.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      std::string stored = Narrow(found.cFileName, wcslen(found.cFileName));
      // Set only when it differs from what was asked: "readme.txt" stored as "README.TXT" gives
      // the latter. A short name such as PROGRA~1 likewise gives the long one.
      if (stored != last) e.name = stored;
      FindClose(h);
    }
  }
  return e;
}

// Appends to *names without clearing it, and passes on "." and ".." where Windows lists them.
bool WinFiles::List(const std::string& folder, std::vector<std::string>* names) const {
  std::wstring pattern = Native(folder);
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // An empty drive root has not even a "." entry, so finding nothing is an empty list, not a
  // failure.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    names->push_back(Narrow(found.cFileName, wcslen(found.cFileName)));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

// Compares ordinally, ignoring case by the system's own table and not the user's locale, much as
// the file system matches names.
bool WinFiles::SameName(const std::string& a, const std::string& b) const {
  std::wstring wa = Wide(a), wb = Wide(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

int64_t WinFiles::Open(const std::string& path, Access access, bool follow, pc::HostFailure* fail) {
  HANDLE h = OpenHandle(path, access, follow, fail);
  return h == nullptr ? -1 : AsInt(h);
}

// Tries a real open, links followed, so sharing and permissions count as they would in Open. The
// file's contents stay untouched.
bool WinFiles::CanOpen(const std::string& path, Access access, pc::HostFailure* fail) const {
  HANDLE h = OpenHandle(path, access, true, fail);
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

int64_t WinFiles::Create(const std::string& path, pc::HostFailure* fail) {
  // Opened as it stands, link or not, and emptied only once it proves a plain file: a
  // link put there since is refused, dangling ones included.
  HANDLE h =
      CreateFileW(Native(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShared, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *fail = FailureOf(GetLastError());
    return -1;
  }
  // The order matters: SetEndOfFile cuts the file at the new handle's position, 0, and runs only
  // after both checks pass. If the cut fails, that is reported as kDenied too.
  if (GetFileType(h) != FILE_TYPE_DISK || IsReparse(h) || !SetEndOfFile(h)) {
    CloseHandle(h);
    *fail = {pc::HostFailure::Kind::kDenied, "not a plain file"};
    return -1;
  }
  return AsInt(h);
}

int64_t WinFiles::Read(int64_t handle, void* buf, size_t n) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count, and a larger size_t would wrap in the cast: 4 GiB + 1 would ask
  // for 1 byte. Capped at 1 GiB, a read can return less than n, so callers must go by the result;
  // 0 is the end of the file.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (ReadFile(AsHandle(handle), buf, want, &got, nullptr)) return got;
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

int64_t WinFiles::Write(int64_t handle, const void* buf, size_t n) {
  DWORD put = 0;
  // Same cap as in Read: a bigger buffer is written only in part, and the count returned says how
  // much.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!WriteFile(AsHandle(handle), buf, want, &put, nullptr)) return -1;
  return put;
}

int64_t WinFiles::Seek(int64_t handle, int64_t offset, int whence) {
  LARGE_INTEGER to, now;
  to.QuadPart = offset;
  // whence follows lseek: 0 from the start, 1 from the current position, anything else from the
  // end. The result is the new position counted from the start.
  DWORD from = whence == 0 ? FILE_BEGIN : whence == 1 ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(AsHandle(handle), to, &now, from)) return -1;
  return now.QuadPart;
}

void WinFiles::Close(int64_t handle) {
  CloseHandle(AsHandle(handle));
}

bool WinFiles::SetReadOnly(const std::string& path, bool read_only) {
  // The attribute is set on the handle that was checked: a link put there since is the
  // one opened (FILE_FLAG_OPEN_REPARSE_POINT), and refused.
  HANDLE h = CreateFileW(Native(path).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         kShared | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic;
  // Folders are refused along with links.
  bool ok = !IsReparse(h) && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
            (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (ok) {
    DWORD attrs = basic.FileAttributes;
    attrs = read_only ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~FILE_ATTRIBUTE_READONLY);
    FILE_BASIC_INFO change = {};  // times of 0: left as they are
    // Attributes of 0 would also mean "leave unchanged". A file whose sole attribute is read-only
    // comes to 0 when that is cleared, so NORMAL is written in its place.
    change.FileAttributes = attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
    ok = SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change);
  }
  CloseHandle(h);
  return ok;
}

bool WinFiles::Remove(const std::string& path) {
  // The name opened is the one removed: a link goes, never what it names.
  HANDLE h =
      CreateFileW(Native(path).c_str(), DELETE, kShared | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO gone = {TRUE};
  // This only marks the file; the name goes once the last handle to it closes. A read-only file or
  // a folder with something in it refuses the mark, and Remove returns false.
  bool ok = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
  CloseHandle(h);
  return ok;
}

}  // namespace host::win

namespace host {

// Built at the first call and shared by all callers, who hold a reference and must not delete it.
pc::HostFiles& NativeFiles() {
  static win::WinFiles files;
  return files;
}

}  // namespace host
