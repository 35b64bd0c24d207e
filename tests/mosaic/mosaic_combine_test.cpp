// The combination of one bin's values, the neighbours of a difference map and the cut of the
// sky in parts and bands: hand-worked tables.
#include "mosaic/mosaic_combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mosaic/difference_maps.h"
#include "mosaic/mosaic_grid.h"
#include "mosaic/mosaic_parts.h"
#include "time/time_text.h"

namespace zelk {
namespace {

TEST(BinCombiner, HandWorkedBins) {
  struct Case {
    const char* why;
    std::vector<float> v;
    Combination c;
    double clip;
    bool has_value;
    double value;
    double scatter;
  };
  const Case cases[] = {
      {"one value: itself, scatter 0", {7.0f}, Combination::median, 3, true, 7.0, 0.0},
      {"odd count: the middle value", {5, 1, 3}, Combination::median, 3, true, 3.0,
       1.4826 * 2.0},
      // Deviations 1.5, 0.5, 0.5, 1.5: their median is (0.5 + 1.5) / 2 = 1.
      {"even count: mean of the two middle values", {4, 1, 2, 3}, Combination::median, 3, true,
       2.5, 1.4826 * 1.0},
      {"even middle pair in double: 1 and 2^24 + 1", {1.0f, 16777217.0f}, Combination::median,
       3, true, (1.0 + 16777216.0) / 2.0, 1.4826 * (16777216.0 - 1.0) / 2.0},
      {"ties: median on the tied value, scatter 0", {2, 2, 2, 9}, Combination::median, 3, true,
       2.0, 0.0},
      {"mean in double", {1, 2, 4}, Combination::mean, 3, true, 7.0 / 3.0, 1.4826 * 1.0},
      // Median 2, scatter 1.4826: 100 lies beyond 3 scatters and is dropped.
      {"clipped drops the outlier", {1, 2, 3, 100}, Combination::clipped, 3, true, 2.0,
       1.4826 * 1.0},
      // All within 100 scatters: the plain mean.
      {"clipped with a wide limit is the mean", {1, 2, 3, 100}, Combination::clipped, 100, true,
       26.5, 1.4826},
      // Median 2.5 of {2, 3} lies between the values: with K = 0 none is kept.
      {"clipped keeps none: no value", {2, 3}, Combination::clipped, 0, false, 0.0,
       1.4826 * 0.5},
      // Ties at the median: scatter 0 keeps exactly the tied values.
      {"clipped with scatter 0 keeps the ties", {5, 5, 5, 1, 9}, Combination::clipped, 3, true,
       5.0, 0.0},
      {"no values: no value, scatter 0", {}, Combination::median, 3, false, 0.0, 0.0},
  };
  BinCombiner combiner(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const BinCombination r = combiner.combine(c.c, c.clip, c.v.data(), c.v.size());
    EXPECT_EQ(r.has_value, c.has_value);
    if (c.has_value) {
      EXPECT_EQ(r.value, c.value);
    }
    EXPECT_EQ(r.scatter, c.scatter);
  }
}

TEST(BinCombiner, ResultDoesNotDependOnTheOrderOfTheValues) {
  // Twenty values whose double sum rounds differently in different orders.
  std::vector<float> v;
  for (int i = 0; i < 20; ++i) v.push_back(float(1.0 + 1e-7 * i * i * (i % 3 == 0 ? -1 : 1)) * 1e7f);
  BinCombiner combiner(v.size());
  for (Combination c : {Combination::median, Combination::mean, Combination::clipped}) {
    SCOPED_TRACE(std::string(combination_name(c)));
    const BinCombination a = combiner.combine(c, 3, v.data(), v.size());
    std::vector<float> reversed(v.rbegin(), v.rend());
    const BinCombination b = combiner.combine(c, 3, reversed.data(), reversed.size());
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.scatter, b.scatter);
  }
}

// The median by selection against the sorted reference (median_of_sorted of the values and of
// their deviations, sorted): identical numbers for every count up to 40, on values with many
// ties (a few levels) and on distinct ones, in the order a random shuffle gives.
TEST(BinCombiner, SelectedMedianIsTheSortedOne) {
  std::mt19937 rng(31);
  BinCombiner combiner(40);
  for (int levels : {3, 1000000}) {
    for (std::size_t n = 1; n <= 40; ++n) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> v(n);
        for (float& x : v) x = float(int(rng() % unsigned(levels))) * 0.37f - 5.0f;
        std::vector<double> sorted(v.begin(), v.end());
        std::sort(sorted.begin(), sorted.end());
        const double med = median_of_sorted(sorted.data(), n);
        std::vector<double> dev;
        for (double x : sorted) dev.push_back(std::fabs(x - med));
        std::sort(dev.begin(), dev.end());
        const double scatter = n > 1 ? MOSAIC__MAD_SCALE * median_of_sorted(dev.data(), n) : 0.0;
        SCOPED_TRACE("levels " + std::to_string(levels) + ", n " + std::to_string(n));
        const BinCombination r = combiner.combine(Combination::median, 3, v.data(), n);
        ASSERT_TRUE(r.has_value);
        ASSERT_EQ(r.value, med);
        ASSERT_EQ(r.scatter, scatter);
        ASSERT_EQ(combiner.median(v.data(), n), med);
      }
    }
  }
}

OrbitMapInput map_at(int camera, const char* time) {
  OrbitMapInput m;
  m.camera = camera;
  m.time_text = time;
  m.start = time2split("YYYY_DOY_hhmmss.fff", time);
  return m;
}

TEST(DifferenceNeighbours, NearestOfTheSameCameraTiesToTheEarlier) {
  // Maps in their order: camera 2 at 0, 100, 200 and 400 s, camera 3 at 150 s.
  const std::vector<OrbitMapInput> maps = {
      map_at(2, "2004_200_000000.000"), map_at(2, "2004_200_000140.000"),
      map_at(3, "2004_200_000230.000"), map_at(2, "2004_200_000320.000"),
      map_at(2, "2004_200_000640.000")};
  struct Case {
    const char* why;
    int k;
    std::size_t map;
    std::vector<std::size_t> near;
  };
  const Case cases[] = {
      {"the first map: the next ones in time", 2, 0, {1, 3}},
      // Map 1 (100 s) has maps 0 and 3 both 100 s away: the earlier one first.
      {"equal distances: the earlier map", 1, 1, {0}},
      {"other cameras are never neighbours", 3, 3, {1, 0, 4}},
      {"fewer maps than K: all of them", 9, 4, {3, 1, 0}},
      {"alone in its camera: none", 2, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(difference_neighbours(maps, c.k)[c.map], c.near);
  }
}

TEST(DifferenceNeighbours, FileNameRoundsTheOrbitStartToTheSecond) {
  EXPECT_EQ(difference_file_name(map_at(2, "2004_200_103059.600")),
            "c2diff_2004_200_103100.fts.gz");
  EXPECT_EQ(difference_file_name(map_at(3, "2004_200_235959.500")),
            "c3diff_2004_201_000000.fts.gz");
  EXPECT_EQ(difference_file_name(map_at(1, "2004_200_000000.499")),
            "c1diff_2004_200_000000.fts.gz");
}

TEST(SkyParts, PartsAndBandsCoverEveryBinOnce) {
  for (int n : {1, 3, 7, 1000}) {
    SCOPED_TRACE(n);
    std::int64_t next = 0;
    for (int k = 1; k <= n; ++k) {
      const BinRange r = part_range(k, n);
      EXPECT_EQ(r.first, next);
      EXPECT_GT(r.count, 0);
      next = r.first + r.count;
    }
    EXPECT_EQ(next, MOSAIC__BINS);
  }
  // 10 inputs in 1 MB: 20971 bins per band.
  const BinRange r = part_range(2, 3);
  const std::vector<BinRange> bands = plan_bands(r, 10, 1 << 20);
  std::int64_t next = r.first;
  for (const BinRange& b : bands) {
    EXPECT_EQ(b.first, next);
    EXPECT_LE(b.count, 20971);
    next = b.first + b.count;
  }
  EXPECT_EQ(next, r.first + r.count);
  EXPECT_EQ(plan_bands(r, 1000000, 1).size(), std::size_t(r.count));  // at least one bin each
}

TEST(MosaicGrid, BinCentresFollowTheOrbitMapLayout) {
  struct Case {
    std::int64_t bin;
    MosaicGrid grid;
    double ra, dec;
  };
  const double r = std::hypot(399.5, 399.5) / 10.0;
  const Case cases[] = {
      {0, MosaicGrid::equatorial, 0.05, -59.95},
      {QORM__EQU_BINS - 1, MosaicGrid::equatorial, 359.95, 59.95},
      {600 * 3600 + 10, MosaicGrid::equatorial, 1.05, 0.05},
      // North map bin (401, 401): just off the pole along RA 45.
      {QORM__EQU_BINS + 400 * 800 + 400, MosaicGrid::north, 45.0, 90.0 - std::hypot(0.5, 0.5) / 10.0},
      // South map bin (1, 1): the corner at RA 225.
      {QORM__EQU_BINS + QORM__POLE_BINS, MosaicGrid::south, 225.0, -(90.0 - r)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bin);
    MosaicGrid g;
    double ra = 0, dec = 0;
    mosaic_bin_centre(c.bin, g, ra, dec);
    EXPECT_EQ(g, c.grid);
    EXPECT_NEAR(ra, c.ra, 1e-9);
    EXPECT_NEAR(dec, c.dec, 1e-9);
  }
}

}  // namespace
}  // namespace zelk
