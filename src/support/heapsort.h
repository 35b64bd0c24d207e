// Heapsorts: in-place sort of floats and index sorts of floats and 32-bit integers.
//
// All three are the classic heapsort, so the order in which equal keys end is fixed by the
// procedure, and code that walks sorted data (the node pool, the vote combination) depends on
// it: the heap is built from the middle of the range downwards, then the largest element is
// repeatedly moved to the end; in the sift-down the right child is taken only when it is
// strictly greater than the left one, and an element moves down only while it is strictly
// smaller than that child. The sorts are not stable.
//
// Arrays are given as a pointer to their first element and a count n; n <= 0 does nothing. A
// sub-range a(i1 .. i2) of a 1-based array a is sorted by passing &a[i1 - 1] (or a + i1 - 1 in
// a 0-based array) and n = i2 - i1 + 1: the procedure depends only on the positions within the
// range, never on where the range starts.
//
// INDEX RESULTS ARE 0-BASED: index[k] is the offset of the k-th smallest element counted from
// the pointer passed, in 0 .. n - 1 (add 1, or the range's start, for other numberings).
//
// The index sorts work in an IndexSortWork that the caller owns and passes, one per thread: two
// sorts may run at once on different threads with work spaces of their own, never with one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zelk {

// Work space of the index sorts: a key and an offset per element, for up to capacity() elements,
// grown by a larger sort and kept, so that once it is large enough sorts allocate nothing (the
// node pool sorts every frame, and nothing may be allocated while frames are processed). It is
// made without being written, so reserved pages cost memory only where a sort uses them.
class IndexSortWork {
 public:
  IndexSortWork() = default;
  // Ready for sorts of up to n elements.
  explicit IndexSortWork(int n) { reserve(n); }
  // Makes the work space ready for n elements now (n <= 0: nothing).
  void reserve(int n);
  std::size_t capacity() const { return capacity_; }
  // 8-byte items at positions 0 .. capacity() (position 0 unused), on a cache line; grows to n
  // first. For the sorts of heapsort.cpp.
  void* items(std::size_t n);

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> items_;
  std::size_t capacity_ = 0;
};

// Sorts a[0 .. n-1] ascending in place.
void sortr4(float* a, int n);

// index[0 .. n-1] = the offsets 0 .. n-1 of a's elements in ascending order of value:
// a[index[0]] <= a[index[1]] <= ... ; a is not changed. `index` must not overlap `a`.
void indexr4(const float* a, int n, std::int32_t* index, IndexSortWork& work);
void indexi4(const std::int32_t* a, int n, std::int32_t* index, IndexSortWork& work);
// The same with a work space of this call's own (allocated and released here): for occasional
// sorts, not for the per-frame ones.
void indexr4(const float* a, int n, std::int32_t* index);
void indexi4(const std::int32_t* a, int n, std::int32_t* index);
// indexi4 that also gives the keys in that order, keys[k] = a[index[k]], from the sort's own
// memory (no fetch of a[index[k]] from all over a), with `first` added to every offset in index
// (1: the 1-based numbers). `keys` must not overlap `a` or `index`.
void indexi4_keys(const std::int32_t* a, int n, std::int32_t* index, std::int32_t* keys,
                  std::int32_t first, IndexSortWork& work);

// indexr4 for the short arrays of one node's votes (n <= INDEX_SORT_SHORT), with the same
// result and with its work space on the stack (safe on any thread); longer arrays go to indexr4
// with a work space of their own (allocated for the call: the node pool's capacity of votes per
// node, QORM__VOTES_PER_NODE_MAX, is no more than INDEX_SORT_SHORT). When no two keys are equal
// and none is NaN, exactly one permutation puts them in ascending order and every correct sort
// finds it, the heapsort included: up to 128 keys are ranked by counting the keys smaller and
// equal to each, longer arrays sorted quickly and checked for neighbours with equal keys. Equal
// keys (or a NaN) hand the array to the heapsort, which then decides the order of the equal keys
// as always.
inline constexpr int INDEX_SORT_SHORT = 1000;
void indexr4_short(const float* a, int n, std::int32_t* index);

// The instruction sets the ranking of indexr4_short is compiled for; indexr4_short uses the
// widest the processor runs. Every version gives the same result (it counts comparisons).
enum class RankCode { plain, avx2, avx512 };
bool rank_code_supported(RankCode code);
// indexr4_short with the ranking's version chosen (code must be supported), for tests and
// benchmarks that compare them.
void indexr4_short_with(RankCode code, const float* a, int n, std::int32_t* index);

}  // namespace zelk
