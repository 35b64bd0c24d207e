#include "support/zero_order.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/heapsort.h"
#include "support/reference_heapsort.h"

namespace zelk {
namespace {

// The first Z entries of the classic heapsort's index (Z = number of zeros).
std::vector<std::int32_t> reference_zero_order(const std::vector<std::int32_t>& marks) {
  std::vector<std::int32_t> order = reference_index_sort(marks);
  order.resize(static_cast<std::size_t>(std::count(marks.begin(), marks.end(), 0)));
  return order;
}

// The work space of the tests' calls, kept from one call to the next as a caller keeps its own
// (the leftovers of a larger call are part of what is tested).
ZeroOrderWork kept_work;

// heapsort_zero_order's result, checked for its count; the entries beyond Z are not part of it.
std::vector<std::int32_t> zero_order(const std::vector<std::int32_t>& marks,
                                     ZeroOrderWork& work = kept_work) {
  const int n = static_cast<int>(marks.size());
  std::vector<std::int32_t> index(marks.size(), -1);
  const int z = heapsort_zero_order(marks.data(), n, index.data(), work);
  EXPECT_EQ(z, std::count(marks.begin(), marks.end(), 0));
  index.resize(static_cast<std::size_t>(std::max(z, 0)));
  return index;
}

// Every 0/1 array of up to 14 elements: all the heap shapes and all the ways zeros and ones
// meet in them.
TEST(ZeroOrder, EveryShortArrayGivesTheHeapsortsOrder) {
  for (int n = 0; n <= 14; ++n) {
    for (std::uint32_t pattern = 0; pattern < (1u << n); ++pattern) {
      std::vector<std::int32_t> marks(n);
      for (int k = 0; k < n; ++k) marks[k] = static_cast<std::int32_t>((pattern >> k) & 1u);
      SCOPED_TRACE(::testing::PrintToString(marks));
      ASSERT_EQ(zero_order(marks), reference_zero_order(marks));
    }
  }
}

// Marks of one density: each slot alive with the given chance, or alive in runs of neighbouring
// slots (as the node pool's), or one zero / one one among the others.
enum class Density { ALL_ZEROS, ALL_ONES, ONE_ZERO, ONE_ONE, PERCENT_1, PERCENT_50, PERCENT_99,
                     RUNS_60 };

std::vector<std::int32_t> make_marks(std::mt19937& gen, int n, Density d) {
  std::vector<std::int32_t> marks(n, d == Density::ALL_ZEROS || d == Density::ONE_ONE ? 0 : 1);
  const auto chance = [&gen](unsigned percent) { return gen() % 100 < percent ? 1 : 0; };
  switch (d) {
    case Density::ONE_ZERO:
    case Density::ONE_ONE:
      if (n > 0) marks[gen() % static_cast<unsigned>(n)] ^= 1;
      break;
    case Density::PERCENT_1:
      for (auto& m : marks) m = chance(1);
      break;
    case Density::PERCENT_50:
      for (auto& m : marks) m = chance(50);
      break;
    case Density::PERCENT_99:
      for (auto& m : marks) m = chance(99);
      break;
    case Density::RUNS_60:  // runs of 1 to 64 slots, 60% of them alive
      for (int k = 0; k < n;) {
        const int run = 1 + static_cast<int>(gen() % 64);
        const std::int32_t v = chance(60);
        for (int e = std::min(n, k + run); k < e; ++k) marks[k] = v;
      }
      break;
    default:
      break;
  }
  return marks;
}

const Density DENSITIES[] = {Density::ALL_ZEROS, Density::ALL_ONES,   Density::ONE_ZERO,
                             Density::ONE_ONE,   Density::PERCENT_1,  Density::PERCENT_50,
                             Density::PERCENT_99, Density::RUNS_60};

// Sizes around the level boundaries of the heap (powers of two) and beyond the caches, in every
// density, against the written-out heapsort and against indexi4 itself.
TEST(ZeroOrder, RandomMarksGiveTheHeapsortsOrder) {
  std::mt19937 gen(16161);
  const int sizes[] = {2,    3,    5,    17,   63,   64,   65,   127,  128,  129,
                       255,  256,  257,  1000, 1023, 1024, 1025, 4095, 4096, 4097,
                       5000, 8191, 8192, 8193, 65535, 65536, 65537};
  for (int n : sizes) {
    for (Density d : DENSITIES) {
      for (int rep = 0; rep < 3; ++rep) {
        SCOPED_TRACE("n=" + std::to_string(n) + " density=" + std::to_string(static_cast<int>(d)) +
                     " rep=" + std::to_string(rep));
        const std::vector<std::int32_t> marks = make_marks(gen, n, d);
        const std::vector<std::int32_t> got = zero_order(marks);
        ASSERT_EQ(got, reference_zero_order(marks));
        std::vector<std::int32_t> sorted(n);
        indexi4(marks.data(), n, sorted.data());
        sorted.resize(got.size());
        ASSERT_EQ(got, sorted);
      }
    }
  }
}

TEST(ZeroOrder, LargeMarksGiveTheHeapsortsOrder) {
  std::mt19937 gen(450000);
  const int sizes[] = {450000, 524287, 524288, 524289};
  for (int n : sizes) {
    for (Density d : DENSITIES) {
      SCOPED_TRACE("n=" + std::to_string(n) + " density=" + std::to_string(static_cast<int>(d)));
      const std::vector<std::int32_t> marks = make_marks(gen, n, d);
      const std::vector<std::int32_t> got = zero_order(marks);
      std::vector<std::int32_t> sorted(n);
      indexi4(marks.data(), n, sorted.data());
      sorted.resize(got.size());
      ASSERT_EQ(got, sorted);
    }
  }
  // The written-out heapsort once at this size as well (it is slow).
  const std::vector<std::int32_t> marks = make_marks(gen, 500001, Density::RUNS_60);
  EXPECT_EQ(zero_order(marks), reference_zero_order(marks));
}

// A larger call leaves its bits and offsets in the kept work space; a smaller one after it must
// not see them (the heap bound, not the work space, ends every walk).
TEST(ZeroOrder, LeftoversOfALargerCallDoNotMatter) {
  std::mt19937 gen(77);
  for (Density before : {Density::ALL_ONES, Density::ALL_ZEROS, Density::PERCENT_50}) {
    for (int n : {2, 3, 64, 65, 1000}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " before=" + std::to_string(static_cast<int>(before)));
      zero_order(make_marks(gen, 3000, before));
      const std::vector<std::int32_t> marks = make_marks(gen, n, Density::PERCENT_50);
      ASSERT_EQ(zero_order(marks), reference_zero_order(marks));
    }
  }
}

// Keys other than 0 and 1, anywhere in the array, hand the sort back to the caller; empty arrays
// have no zeros and write nothing.
TEST(ZeroOrder, OtherKeysAndEmptyArrays) {
  const std::int32_t others[] = {2, 3, -1, INT32_MIN, INT32_MAX, 1 << 16};
  for (std::int32_t other : others) {
    for (int n : {1, 2, 64, 65, 1000}) {
      for (int at : {0, n / 2, n - 1}) {
        SCOPED_TRACE("other=" + std::to_string(other) + " n=" + std::to_string(n) +
                     " at=" + std::to_string(at));
        std::vector<std::int32_t> marks(n, 0);
        for (int k = 0; k < n; k += 3) marks[k] = 1;
        marks[at] = other;
        std::vector<std::int32_t> index(n);
        EXPECT_EQ(heapsort_zero_order(marks.data(), n, index.data(), kept_work), -1);
      }
    }
  }

  std::int32_t index[1] = {-7};
  EXPECT_EQ(heapsort_zero_order(nullptr, 0, index, kept_work), 0);
  EXPECT_EQ(heapsort_zero_order(nullptr, -5, index, kept_work), 0);
  EXPECT_EQ(index[0], -7);
  const std::int32_t one[1] = {1};
  EXPECT_EQ(heapsort_zero_order(one, 1, index, kept_work), 0);
  EXPECT_EQ(index[0], -7);
}

// heapsort_zero_order_keys's result (its offsets numbered from `first`), checked for its count.
std::vector<std::int32_t> zero_order_keys(const std::vector<std::int32_t>& keys,
                                          std::int32_t first = 0,
                                          ZeroOrderWork& work = kept_work) {
  const int n = static_cast<int>(keys.size());
  std::vector<std::int32_t> index(keys.size(), -1);
  const int z = heapsort_zero_order_keys(keys.data(), n, index.data(), first, work);
  EXPECT_EQ(z, std::count(keys.begin(), keys.end(), 0));
  index.resize(static_cast<std::size_t>(std::max(z, 0)));
  for (auto& k : index) k -= first;
  return index;
}

// Every array of up to 9 keys from 0, 1, 2 and of up to 7 from 0 .. 3: zeros among repeated and
// distinct other keys in every heap shape.
TEST(ZeroOrderKeys, EveryShortArrayGivesTheHeapsortsOrder) {
  for (const std::int32_t values : {3, 4}) {
    const int longest = values == 3 ? 9 : 7;
    for (int n = 0; n <= longest; ++n) {
      std::int64_t count = 1;
      for (int k = 0; k < n; ++k) count *= values;
      for (std::int64_t pattern = 0; pattern < count; ++pattern) {
        std::vector<std::int32_t> keys(n);
        std::int64_t rest = pattern;
        for (int k = 0; k < n; ++k, rest /= values) {
          keys[k] = static_cast<std::int32_t>(rest % values);
        }
        SCOPED_TRACE(::testing::PrintToString(keys));
        ASSERT_EQ(zero_order_keys(keys), reference_zero_order(keys));
      }
    }
  }
}

// Keys shaped like the node pool's names: a share of empty slots (0), the others names that are
// all different or repeated, scattered or in runs of neighbouring slots.
struct NameShape {
  const char* what;
  unsigned zero_percent;
  unsigned repeat_percent;  // names that repeat an earlier one
  bool runs;                // empty slots in runs of 1 to 64
};

std::vector<std::int32_t> make_names(std::mt19937& gen, int n, const NameShape& s) {
  std::vector<std::int32_t> keys(n);
  std::vector<std::int32_t> named;
  for (int k = 0; k < n;) {
    const int run = s.runs ? 1 + static_cast<int>(gen() % 64) : 1;
    const bool empty = gen() % 100 < s.zero_percent;
    for (int e = std::min(n, k + run); k < e; ++k) {
      if (empty) {
        keys[k] = 0;
      } else if (!named.empty() && gen() % 100 < s.repeat_percent) {
        keys[k] = named[gen() % named.size()];
      } else {
        keys[k] = 1 + static_cast<std::int32_t>(gen() % 140000000u);
        named.push_back(keys[k]);
      }
    }
  }
  return keys;
}

const NameShape NAME_SHAPES[] = {
    {"no empty slots", 0, 0, false},      {"all empty", 100, 0, false},
    {"1% empty", 1, 0, false},            {"60% empty", 60, 0, false},
    {"99% empty", 99, 0, false},          {"60% empty in runs", 60, 0, true},
    {"60% empty, repeats", 60, 20, false}, {"few names, many repeats", 30, 90, true},
};

// Sizes around the heap's level boundaries and past the caches, in every shape, against the
// written-out heapsort (the smaller sizes) and against indexi4 itself; offsets numbered from 1.
TEST(ZeroOrderKeys, NameShapedKeysGiveTheHeapsortsOrder) {
  std::mt19937 gen(4242);
  const int sizes[] = {1,    2,    3,    5,    17,    63,    64,    65,    255,   256,
                       257,  1023, 1024, 1025, 4095,  4096,  4097,  8191,  8192,  8193,
                       65535, 65536, 65537, 426589, 524287, 524288, 524289};
  for (int n : sizes) {
    for (const NameShape& shape : NAME_SHAPES) {
      SCOPED_TRACE("n=" + std::to_string(n) + " " + shape.what);
      const std::vector<std::int32_t> keys = make_names(gen, n, shape);
      const std::vector<std::int32_t> got = zero_order_keys(keys, 1);
      std::vector<std::int32_t> sorted(n);
      indexi4(keys.data(), n, sorted.data());
      sorted.resize(got.size());
      ASSERT_EQ(got, sorted);
      if (n <= 65537) {
        ASSERT_EQ(got, reference_zero_order(keys));
      }
    }
  }
}

// A negative key, anywhere, hands the sort back to the caller; empty arrays have no zeros and
// write nothing; a larger call's leftovers in the kept work space do not matter.
TEST(ZeroOrderKeys, NegativeKeysEmptyArraysAndLeftovers) {
  for (const std::int32_t negative : {-1, INT32_MIN}) {
    for (int n : {1, 2, 65, 1000}) {
      for (int at : {0, n / 2, n - 1}) {
        SCOPED_TRACE("negative=" + std::to_string(negative) + " n=" + std::to_string(n) +
                     " at=" + std::to_string(at));
        std::vector<std::int32_t> keys(n, 0);
        for (int k = 0; k < n; k += 3) keys[k] = 7 + k;
        keys[at] = negative;
        std::vector<std::int32_t> index(n);
        EXPECT_EQ(heapsort_zero_order_keys(keys.data(), n, index.data(), 0, kept_work), -1);
      }
    }
  }
  std::int32_t index[1] = {-7};
  EXPECT_EQ(heapsort_zero_order_keys(nullptr, 0, index, 1, kept_work), 0);
  EXPECT_EQ(heapsort_zero_order_keys(nullptr, -5, index, 1, kept_work), 0);
  EXPECT_EQ(index[0], -7);
  const std::int32_t named[1] = {12};
  EXPECT_EQ(heapsort_zero_order_keys(named, 1, index, 1, kept_work), 0);
  EXPECT_EQ(index[0], -7);

  std::mt19937 gen(91);
  for (const NameShape& before : NAME_SHAPES) {
    zero_order_keys(make_names(gen, 5000, before));
    const std::vector<std::int32_t> keys = make_names(gen, 300, NAME_SHAPES[3]);
    SCOPED_TRACE(before.what);
    ASSERT_EQ(zero_order_keys(keys), reference_zero_order(keys));
  }
}

// Calls on two threads at once, each with its own work space (as the node pool sorts its names on
// one thread while it sorts its marks on the other): each gives the heapsort's order.
TEST(ZeroOrderWorkSpaces, TwoThreadsWithWorkSpacesOfTheirOwn) {
  std::mt19937 gen(5);
  const std::vector<std::int32_t> marks = make_marks(gen, 200001, Density::PERCENT_50);
  const std::vector<std::int32_t> names = make_names(gen, 200001, NAME_SHAPES[3]);
  const std::vector<std::int32_t> want_marks = reference_zero_order(marks);
  const std::vector<std::int32_t> want_names = reference_zero_order(names);
  std::vector<std::int32_t> got_marks[8], got_names[8];
  std::thread other([&] {
    ZeroOrderWork work;
    for (auto& got : got_names) got = zero_order_keys(names, 0, work);
  });
  ZeroOrderWork work;
  for (auto& got : got_marks) got = zero_order(marks, work);
  other.join();
  for (int r = 0; r < 8; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    EXPECT_EQ(got_marks[r], want_marks);
    EXPECT_EQ(got_names[r], want_names);
  }
}

}  // namespace
}  // namespace zelk
