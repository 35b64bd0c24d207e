// The order in which the classic index heapsort (indexi4, support/heapsort.h) places the zeros of
// an array of 0/1 marks, worked out without sorting the ones; and the same for an array of
// keys that are never negative, worked out by the heapsort itself on the keys alone.
//
// The node pool sorts its alive marks every frame and walks only the dead nodes (the zeros) in
// the sorted order; the order of the zeros among themselves is the heapsort's and must stay so.
// heapsort_zero_order gives exactly indexi4's first Z entries (Z = number of zeros) in time
// proportional to n, working on a bit per mark, instead of the heapsort's n log n moves of keyed
// offsets through memory (about 4 times faster for 450,000 marks, bench/zero_order_bench).
// The argument that the result is the heapsort's is written down at the code (zero_order.cpp).
//
// Both work in a ZeroOrderWork that the caller owns and passes, one per thread: calls on
// different threads with work spaces of their own may run at once, never two with one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace zelk {

// Work space of the two functions below: for heapsort_zero_order a bit and an offset per element,
// for heapsort_zero_order_keys a key (in a sort work space, support/sort_work_space.h) and an
// offset per element. Grown to the largest array seen and kept, so that calls allocate nothing
// once it is large enough; made without being written (every call writes what it reads), so a
// reserved work space costs memory only where a call uses it.
class ZeroOrderWork {
 public:
  ZeroOrderWork() = default;
  // Ready for calls with up to n elements.
  explicit ZeroOrderWork(int n) { reserve(n); }
  // Makes the work space ready for n elements now (n <= 0: nothing).
  void reserve(int n);

 private:
  friend int heapsort_zero_order(const std::int32_t* a, int n, std::int32_t* index,
                                 ZeroOrderWork& work);
  friend int heapsort_zero_order_keys(const std::int32_t* a, int n, std::int32_t* index,
                                      std::int32_t first, ZeroOrderWork& work);
  struct Free {
    void operator()(std::int32_t* p) const { std::free(p); }
  };
  // The marks as bits at heap positions 1 .. n (bit p % 64 of word p / 64; position 0 unused),
  // and at positions holding a 0 the offset of that zero.
  std::unique_ptr<std::uint64_t[]> bits_;
  std::unique_ptr<std::int32_t[]> zero_;
  // The keys at heap positions 1 .. n and the offsets of their zeros.
  std::unique_ptr<std::int32_t[], Free> keys_;
  std::unique_ptr<std::int32_t[]> key_zero_;
  std::size_t capacity_ = 0;
};

// Given a[0 .. n-1], each 0 or 1 (n <= 0: an empty array).
// Returned: index[0 .. Z-1] = indexi4(a, n, ...)'s first Z entries, the 0-based offsets of the
// zeros of a in the heapsort's order, where Z is the number of zeros.
// Return value: Z; or -1 when some a[k] is neither 0 nor 1 (then index holds nothing useful and
// the caller sorts with indexi4).
// `index` needs room for Z entries (n in general) and must not overlap `a`; a is not changed.
int heapsort_zero_order(const std::int32_t* a, int n, std::int32_t* index, ZeroOrderWork& work);

// Given a[0 .. n-1], each 0 or more (n <= 0: an empty array; the node pool's names).
// Returned: index[0 .. Z-1] = indexi4(a, n, ...)'s first Z entries plus `first`: the offsets of
// the zeros of a in the heapsort's order (first = 1: the 1-based numbers).
// Return value: Z; or -1 when some a[k] is negative (then index holds nothing useful).
// It runs the heapsort's own procedure, but moves 4-byte keys instead of keyed offsets and keeps
// the offsets of the zeros only (the one kind of key whose offsets it gives), and it stops once
// only zeros are left; the keys other than 0 may repeat. While taking out it runs two sifts at
// once, the second two levels behind the first (the argument is at the code). Measured on names
// saved from the pool of a camera 2 orbit map: a quarter less time than one sift at a time, and
// about 0.6 of indexi4's time on the names of bench/zero_order_bench. `index` needs room for Z
// entries and must not overlap `a`; a is not changed.
int heapsort_zero_order_keys(const std::int32_t* a, int n, std::int32_t* index,
                             std::int32_t first, ZeroOrderWork& work);

}  // namespace zelk
