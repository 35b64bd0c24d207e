// A hint that asks memory for the cache line of an address ahead of its use; it changes nothing
// and cannot fault. Written as an instruction the compiler must keep: a loop that only asks ahead
// is otherwise deleted as having no effect.
#pragma once

namespace zelk {

inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace zelk
