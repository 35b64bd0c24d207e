#include "sky/map_state.h"

#include <sys/mman.h>

#include <string>

#include "support/messages.h"

namespace zelk {

void* reserve_store(const char* name, std::size_t bytes, bool huge) {
  if (bytes == 0) return nullptr;
  // MAP_NORESERVE: the stores are sized for the worst case; only written pages are committed.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) {
    say_stop("qorm_store", "E", name,
             "cannot reserve " + std::to_string(bytes) + " bytes of memory");
  }
#ifdef MADV_HUGEPAGE
  if (huge) madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)huge;
#endif
  return p;
}

void release_store(void* p, std::size_t bytes) {
  if (p != nullptr && bytes != 0) munmap(p, bytes);
}

}  // namespace zelk
