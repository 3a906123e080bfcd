// ENTER as callers' terminals send it. A modem delivers the one CR of the key; many
// terminals, and BBSes that take telnet off the stream themselves, send CR LF or CR NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Folds CR LF and CR NUL into CR, in place, over the bytes of `buf` from `from` on. A
// CR that ends one read takes its LF or NUL from the start of the next, and is
// delivered at once rather than held back to see what follows.
class EnterFold {
 public:
  void Fold(std::vector<uint8_t>& buf, size_t from);

 private:
  bool after_cr_ = false;
};

}  // namespace host
