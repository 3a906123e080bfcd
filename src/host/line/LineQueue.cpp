#include "host/line/LineQueue.h"

#include <algorithm>
#include <cstdint>

namespace host {

// ---- ByteQueue ----

void ByteQueue::Drop(size_t n) {
  head_ += std::min(n, size());
  if (head_ == buf_.size()) Clear();
}

void ByteQueue::Clear() {
  buf_.clear();
  head_ = 0;
}

std::vector<uint8_t>& ByteQueue::Back() {
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return buf_;
}

// ---- Pacer ----

void Pacer::SetRate(uint32_t bps, int bits_per_byte, int64_t now_us) {
  if (bps == bps_ && bits_per_byte == bits_) return;
  bps_ = bps;
  bits_ = bits_per_byte;
  cost_ = bits_ * 1'000'000;
  // A burst of the 16550's transmit FIFO, or of 50 ms of line time at higher speeds: a
  // wake-up that comes late (the local screen being drawn) is made good afterwards,
  // so the line keeps its rate on average.
  cap_ = std::max<int64_t>(16, bps / bits_per_byte / 20) * cost_;
  tokens_ = cap_;
  last_us_ = now_us;
}

size_t Pacer::Room(int64_t now_us) {
  if (!on()) return SIZE_MAX;
  int64_t elapsed = now_us - last_us_;
  if (elapsed > 0) {
    // Past a full burst, more time adds nothing; the bound also keeps the product small.
    elapsed = std::min<int64_t>(elapsed, cap_ / bps_ + 1);
    tokens_ = std::min(cap_, tokens_ + elapsed * bps_);
  }
  last_us_ = now_us;
  return tokens_ > 0 ? static_cast<size_t>(tokens_ / cost_) : 0;
}

int64_t Pacer::NextUs() const {
  if (!on() || tokens_ >= cost_) return 0;
  // Wake when half the FIFO has room, not for every byte: one wake-up per byte would
  // cost more than the byte at high speeds, and a late one would lose line time.
  int64_t want = std::min(cap_, 8 * cost_);
  return last_us_ + (want - tokens_ + bps_ - 1) / bps_;
}

}  // namespace host
