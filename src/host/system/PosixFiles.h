// DOS's file services on a POSIX host: plain open/read/write on descriptors, case as the
// folder stores it, and links never followed to change or remove a file.
#pragma once

#include "pc/HostFiles.h"

namespace host {

class PosixFiles : public pc::HostFiles {
 public:
  std::string DefaultRoot(int drive) const override;
  std::string Who() const override;
  pc::HostEntry Look(const std::string& path, bool follow) const override;
  bool List(const std::string& folder, std::vector<std::string>* names) const override;
  bool SameName(const std::string& a, const std::string& b) const override;
  int64_t Open(const std::string& path, Access access, bool follow, pc::HostFailure* fail) override;
  bool CanOpen(const std::string& path, Access access, pc::HostFailure* fail) const override;
  int64_t Create(const std::string& path, pc::HostFailure* fail) override;
  int64_t Read(int64_t handle, void* buf, size_t n) override;
  int64_t Write(int64_t handle, const void* buf, size_t n) override;
  int64_t Seek(int64_t handle, int64_t offset, int whence) override;
  void Close(int64_t handle) override;
  bool SetReadOnly(const std::string& path, bool read_only) override;
  bool Remove(const std::string& path) override;
};

}  // namespace host
