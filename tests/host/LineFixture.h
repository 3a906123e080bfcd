// Shared pieces of the caller's-line tests: a virtual clock and real descriptors.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/line/Line.h"
#include "pc/HostInterfaces.h"

namespace linetest {

class FakeClock : public pc::Clock {
 public:
  int64_t now = 1'700'000'000'000'000;
  int64_t NowUs() override { return now; }
  int WaitUntil(int64_t deadline_us, const std::vector<int>&, const std::vector<bool>&) override {
    if (deadline_us > now) now = deadline_us;
    return kUnknown;
  }
};

inline std::unique_ptr<pc::LineBackend> MustOpen(const std::string& value, pc::Clock& clock) {
  std::string error;
  auto line = host::OpenLine(value, clock, nullptr, &error);
  EXPECT_TRUE(line) << value << ": " << error;
  return line;
}

// Waits (for real, but only as long as needed) until fd has something to read.
inline bool Readable(int fd, int timeout_ms = 2000) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// Everything readable on fd now, without blocking.
inline std::string TakeAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Waits until `want` bytes arrived on fd (or two seconds passed).
inline std::string TakeExactly(int fd, size_t want) {
  std::string out;
  while (out.size() < want && Readable(fd)) {
    std::string more = TakeAll(fd);
    if (more.empty()) break;
    out += more;
  }
  return out;
}

inline void Put(int fd, const std::string& s) {
  ASSERT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

inline size_t WriteStr(pc::LineBackend& line, const std::string& s) {
  return line.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// What the line has for the UART after one pump, without waiting.
inline std::string PumpRead(pc::LineBackend& line) {
  line.Pump();
  std::string out;
  uint8_t buf[4096];
  size_t n;
  while ((n = line.Read(buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
  return out;
}

// Pumps until the line delivered `want` bytes (or nothing more comes).
inline std::string ReadLine(pc::LineBackend& line, size_t want, int in_fd_hint = -1) {
  std::string out;
  for (int round = 0; round < 200 && out.size() < want; ++round) {
    line.Pump();
    uint8_t buf[4096];
    size_t n;
    while ((n = line.Read(buf, sizeof buf)) > 0) out.append(reinterpret_cast<char*>(buf), n);
    if (out.size() >= want) break;
    int fd = in_fd_hint >= 0 ? in_fd_hint : line.PollFd();
    if (fd < 0 || !Readable(fd, 100)) break;
  }
  return out;
}

}  // namespace linetest
