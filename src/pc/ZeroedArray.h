// A fixed array of zeros in pages of its own. They come from the kernel, which zeroes
// each when it is first touched, so the parts the door never touches cost neither
// memory nor start-up time; starting on a page, the array's first elements (the low
// ports, the interrupt vectors) share no page with anything else.
#pragma once

#include <cstddef>
#include <type_traits>

namespace pc {

// Zeroed pages from the host's memory manager (mmap, VirtualAlloc); throw bad_alloc.
void* AllocZeroedPages(size_t bytes);
void FreeZeroedPages(void* p, size_t bytes);

template <typename T>
class ZeroedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit ZeroedArray(size_t n)
      : bytes_(n * sizeof(T)), p_(static_cast<T*>(AllocZeroedPages(bytes_))) {}
  ~ZeroedArray() { FreeZeroedPages(p_, bytes_); }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;

  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }

 private:
  size_t bytes_;
  T* p_;
};

}  // namespace pc
