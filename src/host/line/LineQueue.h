// The output side of a caller's line on any host: bytes queued for the peer and the
// pace of a line speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Bytes in order, taken from the front, appended at the back.
class ByteQueue {
 public:
  size_t size() const { return buf_.size() - head_; }
  bool empty() const { return head_ == buf_.size(); }
  const uint8_t* data() const { return buf_.data() + head_; }
  void Drop(size_t n);
  void Clear();
  // The vector to append to; the bytes already taken are gone from its front.
  std::vector<uint8_t>& Back();

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
};

// Holds output to a line speed, with the burst of a 16550's transmit FIFO.
class Pacer {
 public:
  void SetRate(uint32_t bps, int bits_per_byte, int64_t now_us);
  bool on() const { return bps_ > 0; }
  size_t Room(int64_t now_us);
  void Take(size_t n) { tokens_ -= static_cast<int64_t>(n) * cost_; }
  // When the next byte may go, 0 when it may go now.
  int64_t NextUs() const;

 private:
  // One byte costs bits * 1e6 units; a microsecond brings bps units.
  int64_t bps_ = 0, bits_ = 0, cost_ = 0, cap_ = 0, tokens_ = 0, last_us_ = 0;
};

}  // namespace host
