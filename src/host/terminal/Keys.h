// Bytes from the sysop's terminal to PC keyboard words. No I/O: the caller reads the
// tty and hands the bytes over with the time they arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/system/Cp437.h"
#include "pc/HostInterfaces.h"

namespace host {

class KeyDecoder {
 public:
  // A lone ESC waits this long for the rest of a sequence before it counts as the key.
  static constexpr int64_t kHoldUs = 30'000;

  void Feed(const uint8_t* bytes, size_t n, int64_t now_us, std::vector<pc::KeyEvent>& out);
  // Resolves a held prefix whose time is up.
  void Expire(int64_t now_us, std::vector<pc::KeyEvent>& out);
  // When the held prefix expires; 0 when nothing is held.
  int64_t NextEventUs() const;

 private:
  enum class State : uint8_t { kGround, kEsc, kCsi, kSs3, kLinuxFn, kMouse, kUtf8 };

  // One byte in the state the decoder stands in.
  void Step(uint8_t b, std::vector<pc::KeyEvent>& out);
  void Ground(uint8_t b, std::vector<pc::KeyEvent>& out);
  void AfterEsc(uint8_t b, std::vector<pc::KeyEvent>& out);
  void InSequence(uint8_t b, std::vector<pc::KeyEvent>& out);    // after ESC [ or ESC O
  void AfterLinuxFn(uint8_t b, std::vector<pc::KeyEvent>& out);  // after ESC [ [
  void InUtf8(uint8_t b, std::vector<pc::KeyEvent>& out);
  void Finish(uint8_t final_byte, std::vector<pc::KeyEvent>& out);
  void Reset() {
    state_ = State::kGround;
    len_ = 0;
    overflow_ = false;
    utf8_.Reset();
  }

  State state_ = State::kGround;
  bool after_cr_ = false;  // an LF right after CR is the same Enter
  bool overflow_ = false;  // sequence too long to keep: swallowed whole
  uint8_t len_ = 0;
  uint8_t params_[16] = {};  // parameter and intermediate bytes of a sequence
  uint8_t need_ = 0;         // mouse bytes still due
  Utf8Decoder utf8_;
  int64_t held_since_us_ = 0;
};

}  // namespace host
