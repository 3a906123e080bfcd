/*
 * Both writers share one loop, which offers the bytes still left and moves on by the count taken,
 * so a short write just leads to another.
 */
#include "host/system/PosixIo.h"

#include <sys/socket.h>
#include <unistd.h>

namespace host {
namespace {

template <class Put>
bool PutAll(std::string_view bytes, Put put) {
  while (!bytes.empty()) {
    ssize_t r = RetryInterrupted([&] { return put(bytes); });
    // A count of 0 stops it too, as repeating might never end.
    if (r <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(r));
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  return PutAll(bytes, [fd](std::string_view b) { return write(fd, b.data(), b.size()); });
}

bool SendAll(int fd, std::string_view bytes) {
  return PutAll(bytes,
                [fd](std::string_view b) { return send(fd, b.data(), b.size(), MSG_NOSIGNAL); });
}

}  // namespace host
