// Work space of the large in-memory sorts (the index heapsorts, the heapsort of the pool's names):
// a block that starts on a cache line, or, from 2 MB on, on a 2 MB boundary with huge pages asked
// for. A sift jumps across the whole heap, and with 4 kB pages nearly every step of a large sort
// would also miss the address-translation cache. Pages are still taken only when first written.
#pragma once

#include <cstddef>

namespace zelk {

// A block of at least `bytes` bytes, aligned as above; throws std::bad_alloc when there is no
// memory. Release it with std::free.
void* sort_work_space(std::size_t bytes);

}  // namespace zelk
