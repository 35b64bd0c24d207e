#include "support/zero_order.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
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

// heapsort_zero_order's result, checked for its count; the entries beyond Z are not part of it.
std::vector<std::int32_t> zero_order(const std::vector<std::int32_t>& marks) {
  const int n = static_cast<int>(marks.size());
  std::vector<std::int32_t> index(marks.size(), -1);
  const int z = heapsort_zero_order(marks.data(), n, index.data());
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
        EXPECT_EQ(heapsort_zero_order(marks.data(), n, index.data()), -1);
      }
    }
  }

  std::int32_t index[1] = {-7};
  EXPECT_EQ(heapsort_zero_order(nullptr, 0, index), 0);
  EXPECT_EQ(heapsort_zero_order(nullptr, -5, index), 0);
  EXPECT_EQ(index[0], -7);
  const std::int32_t one[1] = {1};
  EXPECT_EQ(heapsort_zero_order(one, 1, index), 0);
  EXPECT_EQ(index[0], -7);
}

}  // namespace
}  // namespace zelk
