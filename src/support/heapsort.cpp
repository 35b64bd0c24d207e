#include "support/heapsort.h"

#include <cstdint>
#include <cstddef>
#include <memory>

namespace zelk {
namespace {

// The classic heapsort over positions 1 .. n (position i is base[i - 1]); `key(item)` gives the
// sort key of an item, `Item` is what is moved. Heap building starts at position n div 2 + 1 and
// steps down before each sift; then the root (largest) is swapped to the end of the shrinking
// heap.
template <typename Item, typename Key>
void heapsort_1based(Item* base, int n, Key key) {
  if (n < 2) return;
  auto p = [base](std::int64_t i) -> Item& { return base[i - 1]; };
  // 64-bit positions: j doubles and must not overflow for counts above 2^30.
  std::int64_t l = n / 2 + 1;
  std::int64_t ir = n;
  for (;;) {
    Item held;
    if (l > 1) {
      held = p(--l);
    } else {
      held = p(ir);
      p(ir) = p(1);
      if (--ir == 1) {
        p(1) = held;
        return;
      }
    }
    const auto held_key = key(held);
    std::int64_t i = l;
    std::int64_t j = l + l;
    while (j <= ir) {
      // Right child only when strictly greater; move down only while strictly smaller.
      if (j < ir && key(p(j)) < key(p(j + 1))) ++j;
      if (!(held_key < key(p(j)))) break;
      p(i) = p(j);
      i = j;
      j += j;
    }
    p(i) = held;
  }
}

// A key kept beside its offset: the heap then compares values held in the heap itself instead of
// fetching a[k] from all over memory, which makes large index sorts about twice as fast. The
// comparisons are the same as with offsets alone, so the order is identical.
template <typename T>
struct Keyed {
  T key;
  std::int32_t offset;
};

// Work space of the index sorts, grown to the largest sort seen (or reserved) and kept: the node
// pool sorts every frame, and nothing may be allocated while frames are processed. It is made
// without being written, so reserved pages cost memory only when a sort uses them.
template <typename T>
struct KeyedWork {
  std::unique_ptr<Keyed<T>[]> items;
  std::size_t capacity = 0;
  Keyed<T>* reserve(std::size_t n) {
    if (capacity < n) {
      items.reset(new Keyed<T>[n]);
      capacity = n;
    }
    return items.get();
  }
};

template <typename T>
KeyedWork<T>& keyed_work() {
  static KeyedWork<T> work;
  return work;
}

template <typename T>
void index_sort(const T* a, int n, std::int32_t* index) {
  if (n <= 0) return;
  Keyed<T>* work = keyed_work<T>().reserve(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) work[k] = Keyed<T>{a[k], k};
  heapsort_1based(work, n, [](const Keyed<T>& item) { return item.key; });
  for (int k = 0; k < n; ++k) index[k] = work[k].offset;
}

}  // namespace

void sortr4(float* a, int n) {
  if (n <= 0) return;
  heapsort_1based(a, n, [](float v) { return v; });
}

void index_sort_reserve(int n) {
  if (n <= 0) return;
  keyed_work<float>().reserve(static_cast<std::size_t>(n));
  keyed_work<std::int32_t>().reserve(static_cast<std::size_t>(n));
}

void indexr4(const float* a, int n, std::int32_t* index) { index_sort(a, n, index); }

void indexi4(const std::int32_t* a, int n, std::int32_t* index) { index_sort(a, n, index); }

}  // namespace zelk
