#include "support/heapsort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/reference_heapsort.h"

namespace zelk {
namespace {

// The results must be ascending and a permutation of the input; checked over random data with
// many repeated keys and every small length.
TEST(Heapsort, SortsAndPermutesRandomData) {
  std::mt19937 gen(12345);
  for (int n = 0; n <= 70; ++n) {
    for (int rep = 0; rep < 25; ++rep) {
      SCOPED_TRACE("n=" + std::to_string(n) + " rep=" + std::to_string(rep));
      const int spread = rep % 2 == 0 ? 5 : 1000;
      std::vector<float> r4(n);
      std::vector<std::int32_t> i4(n);
      for (int k = 0; k < n; ++k) {
        i4[k] = static_cast<std::int32_t>(gen() % spread) - spread / 2;
        r4[k] = static_cast<float>(i4[k]) * 0.5f;
      }
      const std::vector<float> r4_in = r4;
      const std::vector<std::int32_t> i4_in = i4;

      std::vector<std::int32_t> idx_r4(n, -1), idx_i4(n, -1);
      indexr4(r4.data(), n, idx_r4.data());
      indexi4(i4.data(), n, idx_i4.data());
      EXPECT_EQ(r4, r4_in);  // index sorts leave the keys alone
      EXPECT_EQ(i4, i4_in);
      for (const auto* idx : {&idx_r4, &idx_i4}) {
        std::vector<std::int32_t> perm = *idx;
        std::sort(perm.begin(), perm.end());
        for (int k = 0; k < n; ++k) ASSERT_EQ(perm[k], k);
      }
      for (int k = 1; k < n; ++k) {
        EXPECT_LE(r4[idx_r4[k - 1]], r4[idx_r4[k]]);
        EXPECT_LE(i4[idx_i4[k - 1]], i4[idx_i4[k]]);
      }

      sortr4(r4.data(), n);
      EXPECT_TRUE(std::is_sorted(r4.begin(), r4.end()));
      std::vector<float> expected = r4_in;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(r4, expected);
    }
  }
}

// Where equal keys end, worked by hand through the procedure (heap built from position
// n div 2 + 1 down, right child only when strictly greater, sift only while strictly smaller).
TEST(Heapsort, OrderOfEqualKeysIsTheProcedures) {
  struct Case {
    std::vector<std::int32_t> keys;
    std::vector<std::int32_t> index;
  };
  const Case cases[] = {
      {{5, 5}, {1, 0}},
      {{1, 1, 1}, {1, 2, 0}},
      {{2, 1, 2}, {1, 2, 0}},
      {{3, 3, 3, 3}, {1, 2, 3, 0}},
      {{1, 2, 1, 2, 1}, {4, 2, 0, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    const int n = static_cast<int>(c.keys.size());
    std::vector<std::int32_t> idx(n);
    indexi4(c.keys.data(), n, idx.data());
    EXPECT_EQ(idx, c.index);
    std::vector<float> r4(c.keys.begin(), c.keys.end());
    indexr4(r4.data(), n, idx.data());
    EXPECT_EQ(idx, c.index);
  }
}

TEST(Heapsort, InPlaceSortMovesEqualKeysLikeTheIndexSort) {
  // +0 and -0 compare equal but can be told apart: two equal keys change places.
  float a[2] = {0.0f, -0.0f};
  sortr4(a, 2);
  EXPECT_TRUE(std::signbit(a[0]));
  EXPECT_FALSE(std::signbit(a[1]));

  // Three equal keys end in the order 2nd, 3rd, 1st, as in the index sort.
  float b[3] = {-0.0f, 0.0f, 0.0f};
  sortr4(b, 3);
  EXPECT_FALSE(std::signbit(b[0]));
  EXPECT_FALSE(std::signbit(b[1]));
  EXPECT_TRUE(std::signbit(b[2]));
}

TEST(Heapsort, SmallAndEmptyRanges) {
  float a[1] = {7.0f};
  sortr4(a, 1);
  EXPECT_EQ(a[0], 7.0f);
  sortr4(a, 0);
  sortr4(nullptr, 0);
  sortr4(a, -3);  // nothing
  EXPECT_EQ(a[0], 7.0f);

  std::int32_t idx[1] = {-1};
  indexr4(a, 1, idx);
  EXPECT_EQ(idx[0], 0);
  idx[0] = -1;
  indexi4(nullptr, 0, idx);
  EXPECT_EQ(idx[0], -1);  // n = 0 writes nothing
}

TEST(Heapsort, SubRangeDependsOnlyOnPositionsWithinIt) {
  // Sorting a(3 .. 7) of a 1-based array: pass the range start; the index is range-relative and
  // the same as for the range copied out on its own.
  const std::int32_t whole[9] = {9, 9, 1, 2, 1, 2, 1, 9, 9};
  std::int32_t idx[5];
  indexi4(whole + 2, 5, idx);
  const std::int32_t expected[5] = {4, 2, 0, 3, 1};
  EXPECT_TRUE(std::equal(idx, idx + 5, expected));

  float f[6] = {100.0f, 3.0f, 1.0f, 2.0f, -1.0f, 50.0f};
  sortr4(f + 1, 4);
  const float sorted[6] = {100.0f, -1.0f, 1.0f, 2.0f, 3.0f, 50.0f};
  EXPECT_TRUE(std::equal(f, f + 6, sorted));
}

TEST(Heapsort, ExtremeValues) {
  const float big = 3.0e38f;
  std::vector<float> a = {big, -big, 0.0f, -1.7014117e38f, 1.0e-38f, -big};
  std::vector<std::int32_t> idx(a.size());
  indexr4(a.data(), static_cast<int>(a.size()), idx.data());
  for (std::size_t k = 1; k < a.size(); ++k) EXPECT_LE(a[idx[k - 1]], a[idx[k]]);

  std::vector<std::int32_t> i = {INT32_MAX, INT32_MIN, 0, -1, INT32_MIN};
  indexi4(i.data(), static_cast<int>(i.size()), idx.data());
  EXPECT_EQ(i[idx[0]], INT32_MIN);
  EXPECT_EQ(i[idx[1]], INT32_MIN);
  EXPECT_EQ(i[idx[4]], INT32_MAX);
}

// Random keys drawn from `spread` values (few values: many equal keys), as int32 and as floats
// (including -0 beside +0, which compare equal).
void random_keys(std::mt19937& gen, int n, int spread, std::vector<std::int32_t>& i4,
                 std::vector<float>& r4) {
  i4.resize(n);
  r4.resize(n);
  for (int k = 0; k < n; ++k) {
    i4[k] = static_cast<std::int32_t>(gen() % static_cast<unsigned>(spread)) - spread / 2;
    r4[k] = static_cast<float>(i4[k]) * 0.25f;
    if (r4[k] == 0.0f && gen() % 2 == 0) r4[k] = -0.0f;
  }
}

TEST(Heapsort, IndexSortsGiveTheClassicProceduresPermutation) {
  std::mt19937 gen(424242);
  const int spreads[] = {1, 2, 3, 7, 50, 1000000};
  for (int n = 0; n <= 70; ++n) {
    for (int rep = 0; rep < 60; ++rep) {
      const int spread = spreads[rep % 6];
      SCOPED_TRACE("n=" + std::to_string(n) + " spread=" + std::to_string(spread));
      std::vector<std::int32_t> i4;
      std::vector<float> r4;
      random_keys(gen, n, spread, i4, r4);
      if (rep % 12 >= 6) {  // mostly in order, as node names between two frames
        std::sort(i4.begin(), i4.end());
        std::sort(r4.begin(), r4.end());
        for (int c = 0; c < n / 10 + 1 && n > 0; ++c) {
          const int at = static_cast<int>(gen() % static_cast<unsigned>(n));
          i4[at] = static_cast<std::int32_t>(gen() % static_cast<unsigned>(spread));
          r4[at] = static_cast<float>(i4[at]);
        }
      }
      std::vector<std::int32_t> idx(n, -1);
      indexi4(i4.data(), n, idx.data());
      ASSERT_EQ(idx, reference_index_sort(i4));
      std::fill(idx.begin(), idx.end(), -1);
      indexr4(r4.data(), n, idx.data());
      ASSERT_EQ(idx, reference_index_sort(r4));
    }
  }
}

TEST(Heapsort, LargeIndexSortsGiveTheClassicProceduresPermutation) {
  std::mt19937 gen(987654);
  // Sizes around the change to the keyed heap (4096) and heaps with incomplete last levels;
  // spread 1: all keys equal.
  struct Case {
    int n;
    int spread;
  };
  const Case cases[] = {{100000, 2},   {100001, 100}, {99999, 5000}, {131072, 1 << 30},
                        {4095, 1 << 30}, {4096, 3},   {4097, 1},     {65537, 1}};
  for (const Case& c : cases) {
    const int n = c.n;
    SCOPED_TRACE("n=" + std::to_string(n) + " spread=" + std::to_string(c.spread));
    std::vector<std::int32_t> i4;
    std::vector<float> r4;
    random_keys(gen, n, c.spread, i4, r4);
    std::vector<std::int32_t> idx(n);
    indexi4(i4.data(), n, idx.data());
    EXPECT_EQ(idx, reference_index_sort(i4));
    indexr4(r4.data(), n, idx.data());
    EXPECT_EQ(idx, reference_index_sort(r4));
    // Mostly in order: sorted names with 1% changed.
    std::sort(i4.begin(), i4.end());
    for (int k = 0; k < n / 100; ++k) i4[gen() % static_cast<unsigned>(n)] = static_cast<std::int32_t>(gen() % 7);
    indexi4(i4.data(), n, idx.data());
    EXPECT_EQ(idx, reference_index_sort(i4));
  }
}

// The node pool's names as the program sorts them every frame: 450,000 slots, a third free (0),
// the rest names in 1 .. 3,000,000 with about a fifth of them in two or more slots; also the
// sorted names the sort gives beside the order.
TEST(Heapsort, PoolNamesGiveTheClassicProceduresPermutation) {
  std::mt19937 gen(450000);
  const int n = 450000;
  std::vector<std::int32_t> names(n);
  for (auto& v : names) v = 1 + static_cast<std::int32_t>(gen() % 3000000u);
  const auto slot = [&gen, n] { return gen() % static_cast<unsigned>(n); };
  for (int k = 0; k < n / 8; ++k) names[slot()] = names[slot()];  // names held twice or more
  for (auto& v : names) v = gen() % 3 == 0 ? 0 : v;               // free slots
  std::vector<std::int32_t> idx(n);
  indexi4(names.data(), n, idx.data());
  EXPECT_EQ(idx, reference_index_sort(names));
  // With the keys in that order too.
  std::vector<std::int32_t> idx2(n, -1), keys(n, -1), want(n);
  IndexSortWork work;
  indexi4_keys(names.data(), n, idx2.data(), keys.data(), 1, work);
  for (auto& k : idx2) --k;  // numbered from 1
  EXPECT_EQ(idx2, idx);
  for (int k = 0; k < n; ++k) want[k] = names[idx[k]];
  EXPECT_EQ(keys, want);
}

// The quick index sort of one node's votes gives the classic permutation with and without equal
// keys: distinct keys (the quick paths), ties of every spread (the heapsort decides), +0 beside
// -0 (a tie among otherwise distinct keys), a NaN among distinct keys, and lengths around the
// limits of the ranking by counts (4, 8, 16, 32, 64, 128) and of the short sort (1000); with the
// ranking compiled for each instruction set this processor runs.
TEST(Heapsort, ShortIndexSortGivesTheClassicProceduresPermutation) {
  std::mt19937 gen(161616);
  const int spreads[] = {1, 2, 7, 50, 1 << 30};
  const int lengths[] = {0,  1,  2,  3,  4,   5,   7,   8,   9,   15,  16,   17,   30,  31,
                         32, 33, 63, 64, 65, 127, 128, 129, 200, 999, 1000, 1001, 1500};
  for (int n : lengths) {
    for (int rep = 0; rep < 15; ++rep) {
      const int spread = spreads[rep % 5];
      std::vector<std::int32_t> i4;
      std::vector<float> r4;
      random_keys(gen, n, spread, i4, r4);
      if (spread == (1 << 30)) {  // distinct keys
        for (int k = 0; k < n; ++k) r4[k] = static_cast<float>(k) * 0.5f + 0.125f;
        std::shuffle(r4.begin(), r4.end(), gen);
      }
      if (rep == 9 && n >= 2) {  // distinct but for +0 and -0, which compare equal
        r4[0] = 0.0f;
        r4[static_cast<std::size_t>(n - 1)] = -0.0f;
      }
      if (rep == 14 && n >= 1) r4[static_cast<std::size_t>(n / 2)] = std::nanf("");
      SCOPED_TRACE("n=" + std::to_string(n) + " spread=" + std::to_string(spread) +
                   " rep=" + std::to_string(rep));
      const std::vector<std::int32_t> want = reference_index_sort(r4);
      std::vector<std::int32_t> idx(n, -1);
      indexr4_short(r4.data(), n, idx.data());
      ASSERT_EQ(idx, want);
      for (RankCode code : {RankCode::plain, RankCode::avx2, RankCode::avx512}) {
        if (!rank_code_supported(code)) continue;
        SCOPED_TRACE("code=" + std::to_string(static_cast<int>(code)));
        std::fill(idx.begin(), idx.end(), -1);
        indexr4_short_with(code, r4.data(), n, idx.data());
        ASSERT_EQ(idx, want);
      }
    }
  }
}

}  // namespace
}  // namespace zelk
