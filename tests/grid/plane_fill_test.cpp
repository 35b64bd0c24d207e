#include "grid/plane_fill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/missing_values.h"

namespace zelk {
namespace {

// Captures the message lines of one test.
using Capture = SayCapture;

struct Bin {
  int i, j;
};

// nx x ny grid with F(i, j) = i + 10 j and the given bins missing.
std::vector<float> grid(int nx, int ny, std::initializer_list<Bin> missing, int layers = 1) {
  std::vector<float> f(static_cast<std::size_t>(nx) * ny * layers, 0.0f);
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) f[(i - 1) + nx * (j - 1)] = float(i + 10 * j);
  for (Bin b : missing) f[(b.i - 1) + nx * (b.j - 1)] = badr4();
  return f;
}

float mean_of_valid_neighbours(const std::vector<float>& f, int nx, int ny, int i, int j) {
  float s = 0, n = 0;
  for (int dj = -1; dj <= 1; ++dj)
    for (int di = -1; di <= 1; ++di) {
      int a = i + di, b = j + dj;
      if ((di == 0 && dj == 0) || a < 1 || a > nx || b < 1 || b > ny) continue;
      float v = f[(a - 1) + nx * (b - 1)];
      if (isbadr4(v)) continue;
      s += v;
      n += 1;
    }
  return s / n;
}

TEST(PlaneFillTest, OnePassFillsOnlyWellSurroundedBinsAndReports) {
  // Edge bins have at most five neighbours and stay missing with u = 6; (6,2) has exactly six
  // valid neighbours, (3,3) and (5,4) eight.
  const int nx = 7, ny = 5;
  for (int mode : {6, 16}) {
    SCOPED_TRACE(mode);
    std::vector<float> f =
        grid(nx, ny, {{1, 1}, {6, 1}, {7, 3}, {3, 5}, {3, 3}, {6, 2}, {5, 4}}, 2);
    std::vector<float> before = f;
    std::vector<std::int8_t> work(9 * nx * ny);
    float fmin = 0, fmax = 0;
    Capture cap;
    gridfill(mode, nx, ny, f, work, fmin, fmax);
    EXPECT_EQ(cap.text, "%GridFill-I-filled, 3/7 invalid function values\n");
    for (Bin b : {Bin{1, 1}, Bin{6, 1}, Bin{7, 3}, Bin{3, 5}})
      EXPECT_TRUE(isbadr4(f[(b.i - 1) + nx * (b.j - 1)])) << b.i << "," << b.j;
    for (Bin b : {Bin{3, 3}, Bin{6, 2}, Bin{5, 4}})
      EXPECT_FLOAT_EQ(f[(b.i - 1) + nx * (b.j - 1)],
                      mean_of_valid_neighbours(before, nx, ny, b.i, b.j))
          << b.i << "," << b.j;
    EXPECT_FLOAT_EQ(f[(6 - 1) + nx * 1], (15 + 17 + 25 + 27 + 35 + 36) / 6.0f);
    EXPECT_EQ(fmin, 12.0f);
    EXPECT_EQ(fmax, 57.0f);
    if (mode == 16) {  // fill map in the second layer
      const float* map = f.data() + nx * ny;
      EXPECT_EQ(map[0], 0.0f);                 // (1,1) still missing
      EXPECT_EQ(map[(3 - 1) + nx * 2], 1.0f);  // (3,3) filled
      EXPECT_EQ(map[1], -1.0f);                // (2,1) valid
    }
  }
}

TEST(PlaneFillTest, AGivenMarkerFillsAsTheCurrentMarkerDoes) {
  // The same gaps marked by 0 instead of the current marker (no valid value is 0): the same
  // fill, fill map, range and report, and the current marker is left as it was.
  const int nx = 7, ny = 5;
  const float marker = badr4();
  for (int mode : {0, 6, 16}) {
    SCOPED_TRACE(mode);
    std::vector<float> current =
        grid(nx, ny, {{1, 1}, {6, 1}, {7, 3}, {3, 5}, {3, 3}, {6, 2}, {5, 4}}, 2);
    std::vector<float> zeros = current;
    for (std::size_t k = 0; k < std::size_t(nx * ny); ++k)
      if (isbadr4(zeros[k])) zeros[k] = 0.0f;
    std::vector<std::int8_t> work(9 * nx * ny);
    float cmin = 0, cmax = 0, zmin = 0, zmax = 0;
    Capture with_current;
    gridfill(mode, nx, ny, current, work, cmin, cmax);
    Capture with_zero;
    gridfill(mode, nx, ny, zeros, work, zmin, zmax, 0.0f);
    EXPECT_EQ(badr4(), marker);
    for (std::size_t k = 0; k < current.size(); ++k) {
      const float expected = k < std::size_t(nx * ny) && isbadr4(current[k]) ? 0.0f : current[k];
      EXPECT_EQ(zeros[k], expected) << k;
    }
    EXPECT_EQ(zmin, cmin);
    EXPECT_EQ(zmax, cmax);
    EXPECT_EQ(with_zero.text, with_current.text);
  }
}

TEST(PlaneFillTest, PassesFillFromTheBestSurroundedBinsInwards) {
  // 1 . .      1 3 5
  // . . .  ->  3 5 7
  // . . 9      5 7 9
  std::vector<float> f(9, badr4());
  f[0] = 1;
  f[8] = 9;
  std::vector<std::int8_t> work(81);
  float fmin = 0, fmax = 0;
  Capture cap;
  gridfill(0, 3, 3, f, work, fmin, fmax);
  EXPECT_EQ(f, (std::vector<float>{1, 3, 5, 3, 5, 7, 5, 7, 9}));
  EXPECT_EQ(cap.text, "");  // u = 0 does not report
  EXPECT_EQ(fmin, 1);
  EXPECT_EQ(fmax, 9);
}

TEST(PlaneFillTest, SingleValidValueSpreadsEverywhere) {
  const int nx = 13, ny = 7;
  std::vector<float> f(nx * ny, badr4());
  f[5 + nx * 6] = -2.5f;
  std::vector<std::int8_t> work(9 * nx * ny);
  float fmin = 0, fmax = 0;
  gridfill(100, nx, ny, f, work, fmin, fmax);
  for (float v : f) ASSERT_EQ(v, -2.5f);
  EXPECT_EQ(fmin, -2.5f);
  EXPECT_EQ(fmax, -2.5f);
}

TEST(PlaneFillTest, ScanWritesFlagsOfInGridNeighboursOnly) {
  const int nx = 3, ny = 2;
  std::vector<float> f = grid(nx, ny, {{1, 1}, {3, 2}});
  std::vector<std::int8_t> work(9 * nx * ny, 99);
  auto flag = [&](int i, int j, int l) { return int(work[(i - 1) + nx * (j - 1) + nx * ny * (l - 1)]); };
  EXPECT_EQ(igridscan(nx, ny, f, badr4(), work), 3);
  // (1,1): neighbours (2,1) valid, (1,2) valid, (2,2) valid; the rest lies outside.
  EXPECT_EQ(flag(1, 1, 5), 3);
  EXPECT_EQ(flag(1, 1, 6), 1);  // di = +1, dj = 0
  EXPECT_EQ(flag(1, 1, 8), 1);  // di = 0, dj = +1
  EXPECT_EQ(flag(1, 1, 9), 1);  // di = +1, dj = +1
  for (int l : {1, 2, 3, 4, 7}) EXPECT_EQ(flag(1, 1, l), 99) << l;
  // (3,2): (2,1), (3,1), (2,2) valid.
  EXPECT_EQ(flag(3, 2, 5), 3);
  EXPECT_EQ(flag(3, 2, 1), 1);
  // A valid bin gets -1 and nothing else.
  EXPECT_EQ(flag(2, 1, 5), -1);
  EXPECT_EQ(flag(2, 1, 1), 99);
  // (1,1) and (3,2) are not neighbours of each other; (2,2) sees (1,1) and (3,2) missing.
  std::vector<float> full = grid(nx, ny, {});
  EXPECT_EQ(igridscan(nx, ny, full, badr4(), work), -1);
  // A missing bin whose neighbours are all missing counts 0.
  std::vector<float> none(4, badr4());
  none[0] = 1;
  std::vector<std::int8_t> w4(36, 99);
  std::vector<float> far = {1, badr4(), badr4(), badr4(), badr4()};
  std::vector<std::int8_t> w5(45, 99);
  EXPECT_EQ(igridscan(5, 1, far, badr4(), w5), 1);
  EXPECT_EQ(int(w5[2 + 5 * 4]), 0);
  EXPECT_EQ(gridfillweight(1, 2, 3, 4, 5.0f), 1.0f);
}

TEST(PlaneFillDeathTest, EmptyGridOrShortWorkStops) {
  std::vector<float> f(6, badr4());
  std::vector<std::int8_t> work(54);
  float fmin, fmax;
  EXPECT_EXIT(gridfill(6, 3, 2, f, work, fmin, fmax), testing::ExitedWithCode(2), "");
  std::vector<float> g = grid(3, 2, {{2, 2}});
  std::vector<std::int8_t> small(53);
  EXPECT_EXIT(gridfill(6, 3, 2, g, small, fmin, fmax), testing::ExitedWithCode(2), "");
  EXPECT_EQ(say_format("GridFill", "E", "Empty", "grid; no valid function values"),
            "%GridFill-E-Empty, grid; no valid function values\n");
}

}  // namespace
}  // namespace zelk
