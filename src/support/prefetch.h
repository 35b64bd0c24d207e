// A hint that asks memory for the cache line of an address ahead of its use; it changes nothing
// and cannot fault. Written as an instruction the compiler must keep: a loop that only asks ahead
// is otherwise deleted as having no effect. The line is asked into the second-level cache
// (prefetcht1): the node pool asks for lines all over hundreds of megabytes tens to a hundred
// reads ahead, and more of those requests are in flight at once than when each must reach the
// first-level cache (bench/prefetch_bench, random lines of a 400 MB store asked 64 reads ahead:
// 87 million reads a second against 65 million).
#pragma once

namespace zelk {

inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 0, 2);  // the second-level cache, as prefetcht1
#endif
}

}  // namespace zelk
