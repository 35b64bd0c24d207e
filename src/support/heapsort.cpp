#include "support/heapsort.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "support/sort_work_space.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ZELK_RANK_X86 1
#endif

namespace zelk {
namespace {

// Votes of one node up to this count are ranked by counting, longer ones sorted (measured with
// bench/heapsort_bench).
constexpr int INDEX_SORT_RANKED = 128;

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
static_assert(sizeof(Keyed<float>) == 8 && sizeof(Keyed<std::int32_t>) == 8);

// The same heapsort as heapsort_1based (the same comparisons in the same order, so the same
// result), over a heap stored at heap[1 .. n] of a 64-byte aligned array (heap[0] unused). With
// 8-byte items the children 2j, 2j+1 of position j share 16 aligned bytes and the four
// grandchildren 4j .. 4j+3 share 32 bytes of one cache line, which the sift-down asks for while
// it compares the children: in heaps larger than the caches each level otherwise waits for
// memory. The child choice adds the comparison's result to j instead of branching on it (the
// branch is unpredictable). Measured with bench/heapsort_bench: 30-50% less time for 300,000 to
// 2,500,000 keys.
//
// Tried and measured slower, though exact for keys without NaN (the keys along a sift's path of
// larger children do not increase, so "held < key" holds for a prefix of it): a bottom-up
// sift-down that walks the path to the bottom and climbs back to where held belongs, with or
// without testing the first step before the walk (450,000 node names as the node pool sorts
// them: 22 to 31 ms against 20 ms; 300,000 random keys 20 against 14), a walk of the whole path
// that selects the items to store instead of branching (25 to 31 against 20), two levels per
// step with the four grandchildren compared at once (26 against 20), keys and offsets in two
// arrays (26 against 20), and prefetching two or three levels ahead. Beyond the first-level
// cache the loads wait for memory, and the classic loop's early stop saves more of them than its
// one mispredicted branch per sift costs. Also slower: the same procedure over a heap laid out in
// blocks of three levels per cache line (seven items, the last level apart), positions mapped to
// places as the sift goes down (names saved from the pool of a camera 2 orbit map, 384,000 and
// 427,000 slots: 22 and 23 ms against 10.6 and 11.4); a step into a child block needs two lines,
// one per child.
template <typename T>
void heapsort_keyed(Keyed<T>* heap, int n) {
  if (n < 2) return;
  // 64-bit positions: j doubles and must not overflow for counts above 2^30.
  std::int64_t l = n / 2 + 1;
  std::int64_t ir = n;
  // Asks for the four grandchildren 4j .. 4j+3 (32 aligned bytes) while the children are compared.
  const auto ahead = [heap, &ir](std::int64_t at) {
    if (at <= ir) __builtin_prefetch(heap + at);
  };
  for (;;) {
    Keyed<T> held;
    if (l > 1) {
      held = heap[--l];
    } else {
      held = heap[ir];
      heap[ir] = heap[1];
      if (--ir == 1) {
        heap[1] = held;
        return;
      }
    }
    const T held_key = held.key;
    std::int64_t i = l;
    std::int64_t j = l + l;
    // Both children present: right child only when strictly greater.
    while (j < ir) {
      ahead(4 * j);
      j += static_cast<std::int64_t>(heap[j].key < heap[j + 1].key);
      // Move down only while strictly smaller.
      if (!(held_key < heap[j].key)) goto place;
      heap[i] = heap[j];
      i = j;
      j += j;
    }
    // A lone left child at the end of the heap.
    if (j == ir && held_key < heap[j].key) {
      heap[i] = heap[j];
      i = j;
    }
  place:
    heap[i] = held;
  }
}

template <typename T>
void index_sort(const T* a, int n, std::int32_t* index, IndexSortWork& work, T* keys = nullptr,
                std::int32_t first = 0) {
  if (n <= 0) return;
  Keyed<T>* heap = static_cast<Keyed<T>*>(work.items(static_cast<std::size_t>(n)));
  for (int k = 0; k < n; ++k) heap[k + 1] = Keyed<T>{a[k], k};
  // Small heaps stay in the first-level cache: there the plain procedure is as fast (the votes
  // of one node, 20 to 200 of them, measured slightly faster).
  if (n < 4096) {
    heapsort_1based(heap + 1, n, [](const Keyed<T>& item) { return item.key; });
  } else {
    heapsort_keyed(heap, n);
  }
  for (int k = 0; k < n; ++k) index[k] = heap[k + 1].offset + first;
  if (keys != nullptr) {
    for (int k = 0; k < n; ++k) keys[k] = heap[k + 1].key;
  }
}

// The ascending order of up to M keys by counting, for distinct keys only: less[k], the number of
// keys smaller than key k, is key k's place in the ascending order. Returns false, and leaves
// `index` unwritten, when two keys are equal (+0 and -0 included) or one is NaN: then equal[k],
// the number of keys equal to key k, is not 1 for some k (a NaN equals nothing, itself neither).
// With distinct keys and no NaN, < orders them totally, exactly one permutation puts them in
// ascending order, and the ranks give it; the heapsort finds the same one.
//
// Every key is compared with every other without a branch on the outcome, n M comparisons in
// vectors of keys (positions n .. M-1 are padding whose counts are not read); for the few votes
// of one node this is quicker than a sort that branches on comparisons it cannot predict
// (bench/heapsort_bench, distinct keys: 2.0x at 8 keys, 2.4x at 16, 3.5x at 30, 1.4x at 100).
template <int M>
[[gnu::always_inline]] inline bool rank_keys(const float* a, int n, std::int32_t* index) {
  alignas(64) float key[M] = {};
  alignas(64) std::int32_t less[M] = {};
  alignas(64) std::int32_t equal[M] = {};
  for (int k = 0; k < n; ++k) key[k] = a[k];
  for (int j = 0; j < n; ++j) {
    const float v = key[j];
    for (int k = 0; k < M; ++k) {
      less[k] += static_cast<std::int32_t>(v < key[k]);
      equal[k] += static_cast<std::int32_t>(v == key[k]);
    }
  }
  bool distinct = true;
  for (int k = 0; k < n; ++k) distinct = distinct && equal[k] == 1;
  if (!distinct) return false;
  for (int k = 0; k < n; ++k) index[less[k]] = k;
  return true;
}

// The ranking compiled for each instruction set: the counts are integers, so every version gives
// the same result; wider vectors compare more keys at once (bench/heapsort_bench, distinct keys,
// a thousand nodes: 16 keys 84 us plain, 74 AVX2, 20 AVX-512; 100 keys 2.1-3.2 ms, 1.2, 0.64).
template <int M>
bool rank_plain(const float* a, int n, std::int32_t* index) {
  return rank_keys<M>(a, n, index);
}

#ifdef ZELK_RANK_X86
template <int M>
[[gnu::target("avx2")]] bool rank_avx2(const float* a, int n, std::int32_t* index) {
  return rank_keys<M>(a, n, index);
}

// The ranking in AVX-512 registers of 16 keys each (B of them, up to 16 B keys; a node's votes
// mostly fill one): the same counts as rank_keys, less[k] the keys smaller than key k and
// equal[k] the keys equal to it, with the ordered comparisons of C++ < and == (false beside a
// NaN, +0 equal to -0), for the n keys present.
template <int B>
[[gnu::target("avx512f,avx512vl,avx512bw")]] bool rank_blocks_avx512(const float* a, int n,
                                                                       std::int32_t* index) {
  __mmask16 present[B];
  __m512 key[B];
  __m512i less[B];
  __m512i equal[B];
  for (int b = 0; b < B; ++b) {
    const int in_block = std::clamp(n - 16 * b, 0, 16);
    present[b] = static_cast<__mmask16>((1u << in_block) - 1u);
    key[b] = _mm512_maskz_loadu_ps(present[b], a + 16 * b);
    less[b] = _mm512_setzero_si512();
    equal[b] = _mm512_setzero_si512();
  }
  const __m512i one = _mm512_set1_epi32(1);
  for (int j = 0; j < n; ++j) {
    const __m512 v = _mm512_set1_ps(a[j]);
    for (int b = 0; b < B; ++b) {
      less[b] = _mm512_mask_add_epi32(less[b], _mm512_cmp_ps_mask(v, key[b], _CMP_LT_OQ), less[b],
                                      one);
      equal[b] = _mm512_mask_add_epi32(equal[b], _mm512_cmp_ps_mask(v, key[b], _CMP_EQ_OQ),
                                       equal[b], one);
    }
  }
  for (int b = 0; b < B; ++b) {
    if ((_mm512_cmpeq_epi32_mask(equal[b], one) & present[b]) != present[b]) return false;
  }
  // Distinct ranks: index[less[k]] = k for the keys present.
  const __m512i offset = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  for (int b = 0; b < B; ++b) {
    const __m512i k = _mm512_add_epi32(offset, _mm512_set1_epi32(16 * b));
    _mm512_mask_i32scatter_epi32(index, present[b], less[b], k, 4);
  }
  return true;
}

template <int M>
[[gnu::target("avx512f,avx512vl,avx512bw")]] bool rank_avx512(const float* a, int n,
                                                                std::int32_t* index) {
  return rank_blocks_avx512<(M + 15) / 16>(a, n, index);
}
#endif

template <int M>
bool index_by_rank(RankCode code, const float* a, int n, std::int32_t* index) {
#ifdef ZELK_RANK_X86
  switch (code) {
    case RankCode::avx512:
      return rank_avx512<M>(a, n, index);
    case RankCode::avx2:
      return rank_avx2<M>(a, n, index);
    case RankCode::plain:
      break;
  }
#else
  (void)code;
#endif
  return rank_plain<M>(a, n, index);
}

// The widest code this processor runs, found once.
RankCode widest_rank_code() {
  static const RankCode code = rank_code_supported(RankCode::avx512) ? RankCode::avx512
                               : rank_code_supported(RankCode::avx2) ? RankCode::avx2
                                                                      : RankCode::plain;
  return code;
}

}  // namespace

void sortr4(float* a, int n) {
  if (n <= 0) return;
  heapsort_1based(a, n, [](float v) { return v; });
}

void IndexSortWork::reserve(int n) {
  if (n > 0) items(static_cast<std::size_t>(n));
}

// The work space holds positions 0 .. capacity of 8-byte keyed items (Keyed<float> or
// Keyed<std::int32_t>, one sort at a time); it starts on a cache line.
void* IndexSortWork::items(std::size_t n) {
  if (capacity_ < n) {
    items_.reset(sort_work_space((n + 1) * sizeof(Keyed<float>)));
    capacity_ = n;
  }
  return items_.get();
}

void indexr4(const float* a, int n, std::int32_t* index, IndexSortWork& work) {
  index_sort(a, n, index, work);
}

void indexr4(const float* a, int n, std::int32_t* index) {
  IndexSortWork work;
  index_sort(a, n, index, work);
}

bool rank_code_supported(RankCode code) {
#ifdef ZELK_RANK_X86
  switch (code) {
    case RankCode::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512bw");
    case RankCode::avx2:
      return __builtin_cpu_supports("avx2");
    case RankCode::plain:
      break;
  }
  return true;
#else
  return code == RankCode::plain;
#endif
}

void indexr4_short(const float* a, int n, std::int32_t* index) {
  indexr4_short_with(widest_rank_code(), a, n, index);
}

void indexr4_short_with(RankCode code, const float* a, int n, std::int32_t* index) {
  if (n > INDEX_SORT_SHORT) {
    indexr4(a, n, index);
    return;
  }
  if (n <= 0) return;
  // Up to INDEX_SORT_RANKED keys are ranked by counting (see index_by_rank), longer arrays sorted.
  if (n <= 4 ? index_by_rank<4>(code, a, n, index)
      : n <= 8 ? index_by_rank<8>(code, a, n, index)
      : n <= 16 ? index_by_rank<16>(code, a, n, index)
      : n <= 32 ? index_by_rank<32>(code, a, n, index)
      : n <= 64 ? index_by_rank<64>(code, a, n, index)
      : n <= INDEX_SORT_RANKED && index_by_rank<INDEX_SORT_RANKED>(code, a, n, index)) {
    return;
  }
  Keyed<float> items[INDEX_SORT_SHORT];
  // no NaN: < orders the keys totally (up to equal keys); a ranking that failed found equal keys
  // or a NaN, which only the heapsort orders.
  bool plain = n > INDEX_SORT_RANKED;
  for (int k = 0; k < n; ++k) {
    items[k] = Keyed<float>{a[k], k};
    plain = plain && a[k] == a[k];
  }
  if (plain) {
    std::sort(items, items + n,
              [](const Keyed<float>& x, const Keyed<float>& y) { return x.key < y.key; });
    // Sorted by <, equal keys are neighbours (+0 and -0 included).
    bool distinct = true;
    for (int k = 1; k < n && distinct; ++k) distinct = items[k - 1].key != items[k].key;
    if (distinct) {
      for (int k = 0; k < n; ++k) index[k] = items[k].offset;
      return;
    }
    for (int k = 0; k < n; ++k) items[k] = Keyed<float>{a[k], k};
  }
  heapsort_1based(items, n, [](const Keyed<float>& item) { return item.key; });
  for (int k = 0; k < n; ++k) index[k] = items[k].offset;
}

void indexi4(const std::int32_t* a, int n, std::int32_t* index, IndexSortWork& work) {
  index_sort(a, n, index, work);
}

void indexi4(const std::int32_t* a, int n, std::int32_t* index) {
  IndexSortWork work;
  index_sort(a, n, index, work);
}

void indexi4_keys(const std::int32_t* a, int n, std::int32_t* index, std::int32_t* keys,
                  std::int32_t first, IndexSortWork& work) {
  index_sort(a, n, index, work, keys, first);
}

}  // namespace zelk
