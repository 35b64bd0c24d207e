#include "grid/sphere_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/missing_values.h"

namespace zelk {
namespace {

constexpr int NLNG = 720, NLAT = 360;  // the low-resolution maps: 0.5 degree, cell-centred

using Capture = SayCapture;

class SphereFillTest : public testing::Test {
 protected:
  SphereFillTest() : sphere(std::make_unique<GridSphere>()), f(NLNG * NLAT, badr4()) {}
  float& at(int i, int j) { return f[(i - 1) + NLNG * (j - 1)]; }
  // The map completion call.
  void fill(int mode = 12) {
    Capture cap;
    sphere->gridsphere2d(1.0f, NLNG, NLAT, 1, f, 0.5f, mode, 0.0f, 0.0f);
  }
  std::unique_ptr<GridSphere> sphere;
  std::vector<float> f;
};

TEST_F(SphereFillTest, SearchWindowsOfTheLowResolutionGrid) {
  at(1, 1) = 0.0f;
  fill();  // builds the tables
  struct Case {
    int i, j, j1, j2, first, last;
    int all_rows_first, all_rows_last;  // rows searched over all columns (0 0: none)
  } cases[] = {
      {50, 100, 97, 103, 48, 53, 0, 0},
      {50, 180, 177, 183, 48, 53, 0, 0},
      {1, 1, 1, 4, -358, 361, 0, 0},      // c = 360: the whole circle already
      {10, 2, 1, 5, -218, 239, 1, 1},     // c = 229; row 1 over the pole
      {10, 3, 1, 6, -126, 147, 0, 0},     // c = 137; row 1 is 3 rows away over the pole
      {10, 359, 356, 360, -218, 239, 360, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bin " << c.i << "," << c.j);
    SphereWindow w = sphere->search_window(c.i, c.j, 0.5f);
    EXPECT_EQ(w.j1, c.j1);
    EXPECT_EQ(w.j2, c.j2);
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.last, c.last);
    for (int jp = w.j1; jp <= w.j2; ++jp)
      EXPECT_EQ(w.all_columns(jp), jp >= c.all_rows_first && jp <= c.all_rows_last) << jp;
  }
}

// A single valid bin reaches exactly the missing bins whose search window holds it.
TEST_F(SphereFillTest, SingleValueReachesTheBinsWhoseWindowHoldsIt) {
  struct Source {
    int i, j;
  } sources[] = {{100, 180}, {1, 2}, {719, 359}};
  for (const Source& s : sources) {
    SCOPED_TRACE(testing::Message() << "source " << s.i << "," << s.j);
    std::fill(f.begin(), f.end(), badr4());
    at(s.i, s.j) = 7.0f;
    fill();
    int reached = 0;
    for (int j = 1; j <= NLAT; ++j) {
      for (int i = 1; i <= NLNG; ++i) {
        SphereWindow w = sphere->search_window(i, j, 0.5f);
        bool in = false;
        if (s.j >= w.j1 && s.j <= w.j2) {
          if (w.all_columns(s.j)) in = true;
          for (int c = w.first; c <= w.last && !in; ++c) in = ((c - 1 + NLNG) % NLNG) + 1 == s.i;
        }
        ASSERT_EQ(!isbadr4(at(i, j)), in) << i << "," << j;
        if (in) {
          ASSERT_FLOAT_EQ(at(i, j), 7.0f);
          ++reached;
        }
      }
    }
    EXPECT_GT(reached, 30);
  }
}

// The column limit counts the plain difference of column numbers: a neighbour across the seam
// at 0/360 degrees is as far away as the difference of its number says.
TEST_F(SphereFillTest, ColumnLimit) {
  struct Case {
    const char* what;
    int source, bin;
    float lng_max;
    bool filled;
  } cases[] = {
      {"no limit: 3 columns away, in the window", 100, 97, 0.0f, true},
      {"1 degree: 2 columns away", 100, 98, 1.0f, true},
      {"1 degree: 3 columns away", 100, 97, 1.0f, false},
      {"below one column means no limit", 100, 97, 0.4f, true},
      {"across the seam, no limit", 720, 2, 0.0f, true},
      {"across the seam, 1 degree: 718 columns by number", 720, 2, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(f.begin(), f.end(), badr4());
    at(c.source, 180) = 5.0f;
    {
      Capture cap;
      sphere->gridsphere2d(1.0f, NLNG, NLAT, 1, f, 0.5f, 12, 0.0f, c.lng_max);
    }
    EXPECT_EQ(!isbadr4(at(c.bin, 180)), c.filled);
    if (c.filled) {
      EXPECT_EQ(at(c.bin, 180), 5.0f);
    }
  }
}

TEST_F(SphereFillTest, PeriodicValuesMeetAcrossTheSeam) {
  struct Case {
    float left, right, expected;
  } cases[] = {
      {170.0f, -170.0f, 180.0f}, {-170.0f, 170.0f, 180.0f},  // either order of summing
      {-180.0f, -180.0f, 180.0f}, {180.0f, 180.0f, 180.0f},  // the interval is (-180, 180]
      {10.0f, 20.0f, 15.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.left << " " << c.right);
    std::fill(f.begin(), f.end(), badr4());
    at(99, 180) = c.left;
    at(101, 180) = c.right;
    sphere->gridsphererange(-180.0f, 180.0f);
    fill();
    EXPECT_NEAR(at(100, 180), c.expected, 2e-4);
    EXPECT_GT(at(100, 180), -180.0f);
    EXPECT_LE(at(100, 180), 180.0f);
    EXPECT_EQ(sphere->range_hi(), 0.0f);  // used up
  }
  // Without a period the same two values average to 0.
  std::fill(f.begin(), f.end(), badr4());
  at(99, 180) = 170.0f;
  at(101, 180) = -170.0f;
  fill();
  EXPECT_NEAR(at(100, 180), 0.0f, 1e-4);
}

TEST_F(SphereFillTest, ThinBinsAreRecomputedWithTheirNeighbours) {
  std::fill(f.begin(), f.end(), 0.0f);
  at(50, 180) = 10.0f;   // weight 2.9: thin
  at(60, 180) = 10.0f;   // weight 3.0: kept
  at(300, 100) = badr4();  // one gap, so that the fill runs
  std::vector<float> weight(NLNG * NLAT, 5.0f);
  weight[49 + NLNG * 179] = 2.9f;
  weight[59 + NLNG * 179] = 3.0f;
  sphere->gridsphereweight(NLNG, NLAT, 1, weight, 3.0f);
  fill();
  EXPECT_EQ(at(60, 180), 10.0f);
  EXPECT_EQ(at(49, 180), 0.0f);
  EXPECT_EQ(at(300, 100), 0.0f);
  // Independent reference in double precision: the Gaussian of the great-circle distance over
  // rows 177 .. 183 and columns 48 .. 53, where only the bin itself holds 10.
  const double d = M_PI / 360, sigma = 0.5 * M_PI / 180;
  double sw = 0;
  auto lat = [&](int j) { return -M_PI / 2 + (j - 0.5) * d; };
  for (int jp = 177; jp <= 183; ++jp)
    for (int ip = 48; ip <= 53; ++ip) {
      double x = std::cos((ip - 50) * d) * std::cos(lat(180)) * std::cos(lat(jp)) +
                 std::sin(lat(180)) * std::sin(lat(jp));
      double delta = std::acos(std::min(1.0, x)) / sigma;
      sw += std::exp(-delta * delta);
    }
  // Single precision acos of cosines this close to 1 carries about 1e-3 relative error.
  EXPECT_NEAR(at(50, 180), 10.0 / sw, 5e-3);
  EXPECT_FALSE(sphere->weights_on());
}

TEST_F(SphereFillTest, SettingsSurviveAnEarlyReturn) {
  std::vector<float> weight(NLNG * NLAT, 1.0f);
  // Kind 2 with nothing missing: unchanged, even the thin bins, and the settings stay.
  std::fill(f.begin(), f.end(), 4.0f);
  at(5, 5) = 9.0f;
  sphere->gridsphererange(-180.0f, 180.0f);
  sphere->gridsphereweight(NLNG, NLAT, 1, weight, 3.0f);
  std::vector<float> before = f;
  fill();
  EXPECT_EQ(f, before);
  EXPECT_EQ(sphere->range_lo(), -180.0f);
  EXPECT_TRUE(sphere->weights_on());
  // Every bin missing: a warning, nothing changes, the settings stay.
  std::fill(f.begin(), f.end(), badr4());
  {
    Capture cap;
    sphere->gridsphere2d(1.0f, NLNG, NLAT, 1, f, 0.5f, 12, 0.0f, 0.0f);
    EXPECT_EQ(cap.text, "%GridSphere3D-W-Invalid, no valid array elements\n");
  }
  for (float v : f) ASSERT_TRUE(isbadr4(v));
  EXPECT_EQ(sphere->range_hi(), 180.0f);
  EXPECT_TRUE(sphere->weights_on());
  // The next fill that runs uses both.
  std::fill(f.begin(), f.end(), badr4());
  at(99, 180) = 170.0f;
  at(101, 180) = -170.0f;
  fill();
  EXPECT_NEAR(at(100, 180), 180.0f, 2e-4);
  EXPECT_FALSE(sphere->weights_on());
  EXPECT_EQ(sphere->range_lo(), 0.0f);
}

TEST_F(SphereFillTest, KindsLookupKernelAndPlaneFillAfterwards) {
  for (int j = 1; j <= NLAT; ++j)
    for (int i = 1; i <= NLNG; ++i) at(i, j) = float((i * 7 + j * 3) % 11);
  for (int i = 200; i <= 260; ++i)
    for (int j = 150; j <= 170; ++j) at(i, j) = badr4();  // a gap wider than the kernel
  std::vector<float> input = f;
  fill(10);  // kind 0: valid bins smoothed, missing ones stay
  EXPECT_TRUE(isbadr4(at(230, 160)));
  EXPECT_NE(at(10, 10), input[9 + NLNG * 9]);
  f = input;
  fill(12);  // kind 2: the edge of the gap is filled, its middle stays missing
  EXPECT_FALSE(isbadr4(at(200, 160)));
  EXPECT_TRUE(isbadr4(at(230, 160)));
  EXPECT_EQ(at(10, 10), input[9 + NLNG * 9]);
  std::vector<float> exp_kernel = f;
  f = input;
  fill(112);  // the lookup kernel gives nearly the same means
  for (std::size_t b = 0; b < f.size(); ++b) {
    if (isbadr4(exp_kernel[b])) ASSERT_TRUE(isbadr4(f[b]));
    else ASSERT_NEAR(f[b], exp_kernel[b], 1e-3);
  }
  f = input;
  fill(14);  // kind 2 and then the plane fill: nothing stays missing
  for (float v : f) ASSERT_FALSE(isbadr4(v));
  EXPECT_EQ(at(10, 10), input[9 + NLNG * 9]);
}

TEST_F(SphereFillTest, LayersKeptApartOrCoupled) {
  const int nlng = 36, nlat = 18, nr = 3;
  std::vector<float> g(nlng * nlat * nr, badr4());
  g[5 + nlng * 9 + nlng * nlat * 0] = 2.0f;  // layer 1
  g[5 + nlng * 9 + nlng * nlat * 2] = 8.0f;  // layer 3
  std::vector<float> apart = g, coupled = g;
  Capture cap;
  sphere->gridsphere2d(1.0f, nlng, nlat, nr, apart, 20.0f, 12, 0.0f, 0.0f);
  sphere->gridsphere3d(1.0f, nlng, nlat, nr, coupled, 20.0f, 1.0f, 12, 0.0f, 0.0f);
  const int mid = 5 + nlng * 9 + nlng * nlat;
  EXPECT_TRUE(isbadr4(apart[mid]));  // layer 2 has nothing of its own
  EXPECT_GT(coupled[mid], 2.0f);
  EXPECT_LT(coupled[mid], 8.0f);
}

using SphereFillDeathTest = SphereFillTest;

TEST_F(SphereFillDeathTest, OversizeGridsAndUndefinedKernelsStop) {
  std::vector<float> g(1801 * 2, 1.0f);
  g[0] = badr4();
  EXPECT_EXIT(sphere->gridsphere2d(1.0f, 1801, 2, 1, g, 0.5f, 12, 0.0f, 0.0f),
              testing::ExitedWithCode(2), "");
  EXPECT_EQ(say_format("GridSphere3D", "E", "Parameter", "too small: LAT, LNG or LNR"),
            "%GridSphere3D-E-Parameter, too small: LAT, LNG or LNR\n");
  at(1, 1) = 1.0f;
  EXPECT_EXIT(sphere->gridsphere2d(1.0f, NLNG, NLAT, 1, f, 0.0f, 12, 0.0f, 0.0f),
              testing::ExitedWithCode(2), "");
  EXPECT_EXIT(sphere->gridsphere3d(1.0f, NLNG, NLAT, 1, f, 0.5f, 0.0f, 12, 0.0f, 0.0f),
              testing::ExitedWithCode(2), "");
  // A grid array shorter than its sizes is not read.
  EXPECT_EXIT(sphere->gridsphere2d(1.0f, NLNG, NLAT, 2, f, 0.5f, 12, 0.0f, 0.0f),
              testing::ExitedWithCode(2), "");
  // A weight grid of other sizes than the grid.
  std::vector<float> weight(100, 1.0f);
  EXPECT_EXIT(
      {
        sphere->gridsphereweight(10, 10, 1, weight, 3.0f);
        sphere->gridsphere2d(1.0f, NLNG, NLAT, 1, f, 0.5f, 12, 0.0f, 0.0f);
      },
      testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace zelk
