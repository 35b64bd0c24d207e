/*
 * Chooses the alignment from the size asked for and takes the block from the C allocator.
 */
#include "support/sort_work_space.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelk {

void* sort_work_space(std::size_t bytes) {
  constexpr std::size_t line = 64, huge = std::size_t{2} << 20;
  const std::size_t align = bytes >= huge ? huge : line;
  // The size must be a multiple of the alignment: 100 bytes become 128.
  const std::size_t rounded = (bytes + align - 1) / align * align;
  void* p = std::aligned_alloc(align, rounded);
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (align == huge) madvise(p, rounded, MADV_HUGEPAGE);  // a hint only; failure is harmless
#endif
  return p;
}

}  // namespace zelk
