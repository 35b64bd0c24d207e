#include "sky/pixel_footprint.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "sky/node_pool.h"
#include "sky_test_util.h"

namespace zelk {
namespace {

using test::equ_name;
using test::square_pixel;

std::vector<std::int32_t> footprint(std::int32_t L, const double* X, const double* Y,
                                    std::int32_t nmax = QORM__FOOTPRINT) {
  std::vector<std::int32_t> list(nmax);
  const std::int32_t n = zelk_qorm_pixel(L, X, Y, nmax, list.data());
  list.resize(n);
  return list;
}

TEST(PixelFootprint, EquatorialBinsRowByRowAndLevelScaling) {
  // Centre at RA 10, Dec 0: grid (100.5, 600.5), corners 99.5 .. 101.5 and 599.5 .. 601.5.
  const auto p = square_pixel(10.0, 0.0, 0.1);
  EXPECT_EQ(footprint(1, p.X.data(), p.Y.data()),
            (std::vector<std::int32_t>{equ_name(1, 100, 600), equ_name(1, 101, 600),
                                       equ_name(1, 100, 601), equ_name(1, 101, 601)}));
  // Level 2 doubles the grid coordinates: centre (200.5, 1200.5), four times the bins,
  // columns 199 .. 202 and rows 1199 .. 1202.
  const auto l2 = footprint(2, p.X.data(), p.Y.data());
  ASSERT_EQ(l2.size(), 16u);
  EXPECT_EQ(l2.front(), equ_name(2, 199, 1199));
  EXPECT_EQ(l2.back(), equ_name(2, 202, 1202));
}

TEST(PixelFootprint, RaWrapStoresColumnsBeyondTheMapAsFirstColumns) {
  // Corners at 359.89 and 0.09: the latter is moved to 360.09 and column 3601 becomes column 1.
  const auto p = square_pixel(359.99, 0.0, 0.1);
  auto px = p;
  px.X[3] = px.X[4] = 0.09;
  EXPECT_EQ(footprint(1, px.X.data(), px.Y.data()),
            (std::vector<std::int32_t>{equ_name(1, 3600, 600), equ_name(1, 1, 600),
                                       equ_name(1, 3600, 601), equ_name(1, 1, 601)}));
  // The same from the other side: centre at RA 0.01, corners at 359.91.
  auto pw = square_pixel(0.01, 0.0, 0.1);
  pw.X[1] = pw.X[2] = 359.91;
  EXPECT_EQ(footprint(1, pw.X.data(), pw.Y.data()),
            (std::vector<std::int32_t>{equ_name(1, 3600, 600), equ_name(1, 1, 600),
                                       equ_name(1, 3600, 601), equ_name(1, 1, 601)}));
}

TEST(PixelFootprint, MapsNearDecSixtyAndMinusForty) {
  const std::int32_t north_lo = 4320000, north_hi = 4320000 + 640000;
  struct Case {
    const char* what;
    double dec;
    bool equatorial, north, south;
  };
  const Case cases[] = {
      {"straddles Dec 60", 59.95, true, true, false},
      {"Dec 59.5: equatorial top rows and north map", 59.5, true, true, false},
      {"Dec -40: south map and equatorial", -40.0, true, false, true},
      {"Dec 75: north map only", 75.0, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // RA 45: the polar grid position stays inside the 800 x 800 square down to Dec +-40.
    const auto p = square_pixel(45.0, c.dec, 0.1);
    const auto list = footprint(1, p.X.data(), p.Y.data());
    bool equ = false, north = false, south = false;
    std::int32_t last_equ = 0;
    for (std::int32_t name : list) {
      if (name <= north_lo) {
        equ = true;
        EXPECT_LE((name - 1) / 3600 + 1, 1200);
        EXPECT_FALSE(north || south) << "equatorial bins come first";
        EXPECT_GT(name, last_equ);
        last_equ = name;
      } else if (name <= north_hi) {
        north = true;
      } else {
        south = true;
        EXPECT_LE(name, 5600000);
      }
    }
    EXPECT_EQ(equ, c.equatorial);
    EXPECT_EQ(north, c.north);
    EXPECT_EQ(south, c.south);
  }
}

TEST(PixelFootprint, BinCentreOnAnEdgeDependsOnTheCornersSense) {
  // Grid corners at whole numbers (103 .. 108, 598 .. 603): 36 bin centres lie inside or on an
  // edge. In this sense the pixel centre is on the positive side of every edge (edges count);
  // in the reverse sense it is on the negative side (edges do not count).
  const double X[5] = {10.5, 10.25, 10.25, 10.75, 10.75};
  const double Y[5] = {0.0, -0.25, 0.25, 0.25, -0.25};
  const auto with = footprint(1, X, Y);
  ASSERT_EQ(with.size(), 36u);
  EXPECT_EQ(with.front(), equ_name(1, 103, 598));
  const double Xr[5] = {10.5, 10.75, 10.75, 10.25, 10.25};
  const double Yr[5] = {0.0, -0.25, 0.25, 0.25, -0.25};
  const auto without = footprint(1, Xr, Yr);
  ASSERT_EQ(without.size(), 16u);
  EXPECT_EQ(without.front(), equ_name(1, 104, 599));

  const double xs[4] = {-1, -1, 1, 1}, ys[4] = {-1, 1, 1, -1};
  const double xr[4] = {1, 1, -1, -1}, yr[4] = {-1, 1, 1, -1};
  EXPECT_TRUE(inside_area(1.0, 0.0, 0.0, 0.0, 4, xs, ys));
  EXPECT_FALSE(inside_area(1.0, 0.0, 0.0, 0.0, 4, xr, yr));
  EXPECT_TRUE(inside_area(0.5, 0.5, 0.0, 0.0, 4, xr, yr));
  EXPECT_FALSE(inside_area(1.5, 0.0, 0.0, 0.0, 4, xs, ys));
  EXPECT_TRUE(inside_area(7.0, 7.0, 0.0, 0.0, 0, xs, ys));  // no corners: inside
}

TEST(PixelFootprintDeath, EmptyOrOverCapacity) {
  // Between four bin centres: no bin.
  const auto tiny = square_pixel(10.02, 0.02, 0.001);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        footprint(1, tiny.X.data(), tiny.Y.data());
      },
      testing::ExitedWithCode(2),
      "RA=10.02.* Dec=0.02.* level=1\nra =\\[10.019.*\\]\ndec=\\[0.019.*\\]\n"
      "equator x0=100\\.[0-9]+ y0=600\\.[0-9]+\nx=\\[.*\\]\ny=\\[.*\\]\n"
      "pole x0 = 0 y0 = 0\nx = \\[.*\\]\ny = \\[.*\\]\nno votes for pixel\\?\n");
  // Four bins with room for three.
  const auto p = square_pixel(10.0, 0.0, 0.1);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        footprint(1, p.X.data(), p.Y.data(), 3);
      },
      testing::ExitedWithCode(2),
      "^%qorm_pixel-E-max_count=3, is too small\n-qorm_pixel-E-max_count=3, need at least 4\n$");
  // A 2.2 degree pixel at level 1 covers 22 x 22 bins, more than the pool's 200.
  const auto big = square_pixel(50.0, 10.0, 1.1);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        footprint(1, big.X.data(), big.Y.data());
      },
      testing::ExitedWithCode(2),
      "^%qorm_pixel-E-max_count=200, is too small\n-qorm_pixel-E-max_count=200, need at least "
      "484\n$");
}

}  // namespace
}  // namespace zelk
