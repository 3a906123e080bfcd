/*
 * Gets zeroed memory directly from the operating system, bypassing the C++ heap, and returns it
 * the same way.
 */
#include "pc/ZeroedArray.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <new>

namespace pc {

void* AllocZeroedPages(size_t bytes) {
#ifdef _WIN32
  // Committed pages are zero-filled on demand, as mmap's are.
  void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap signals failure with MAP_FAILED, not null.
  if (p == MAP_FAILED) throw std::bad_alloc();
#endif
  return p;
}

void FreeZeroedPages(void* p, size_t bytes) {
#ifdef _WIN32
  (void)bytes;
  // MEM_RELEASE requires size 0 and frees the whole reservation.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  // A smaller size could leave trailing pages mapped.
  munmap(p, bytes);
#endif
}

}  // namespace pc
