#include "grid/gauss_lookup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zelk {
namespace {

TEST(GaussLookupTest, EndsAndNodesOfTheTable) {
  GaussLookup g;
  EXPECT_EQ(g.gausslookup(0.0f, 0.0f), 1.0f);
  EXPECT_EQ(g.gausslookup(10.01f, 0.0f), 0.0f);
  EXPECT_EQ(g.gausslookup(0.0f, -10.01f), 0.0f);
  EXPECT_EQ(g.gausslookup(NAN, 0.0f), 0.0f);
  EXPECT_EQ(g.gausslookup(-0.5f, 0.25f), g.gausslookup(0.5f, -0.25f));  // even in both
}

TEST(GaussLookupTest, FollowsTheGaussianBetweenNodes) {
  GaussLookup g;
  // Bilinear steps of 0.01 on exp(-r^2): error below h^2 / 8 times the second derivative (at most 2) per dimension.
  for (float x = 0.0f; x < 4.0f; x += 0.0137f) {
    for (float y : {0.0f, 0.333f, 1.2345f}) {
      double exact = std::exp(-double(x) * x - double(y) * y);
      ASSERT_NEAR(g.gausslookup(x, y), exact, 6e-5) << x << " " << y;
    }
  }
}

TEST(FlintTest, ReproducesLinearFunctionsInEveryDimension) {
  // Multilinear interpolation is exact for a linear function, inside and beyond the table.
  const int nd[3] = {4, 3, 5};
  std::vector<float> t(4 * 3 * 5);
  auto lin = [](float a, float b, float c) { return 1.0f + 2.0f * a - 0.5f * b + 0.25f * c; };
  for (int c = 1; c <= 5; ++c)
    for (int b = 1; b <= 3; ++b)
      for (int a = 1; a <= 4; ++a) t[(a - 1) + 4 * (b - 1) + 12 * (c - 1)] = lin(a, b, c);
  struct Case {
    float p[3];
  } cases[] = {{{1, 1, 1}}, {{4, 3, 5}}, {{2.5f, 1.25f, 3.75f}}, {{0.5f, 3.5f, 6.0f}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.p[0] << "," << k.p[1] << "," << k.p[2]);
    EXPECT_NEAR(flint(3, nd, t.data(), k.p, 0.0f), lin(k.p[0], k.p[1], k.p[2]), 1e-5);
  }
  // A dimension of size 1 takes its single value and reads nothing beyond it.
  const int nd1[2] = {3, 1};
  const float t1[3] = {10, 20, 30};
  const float p1[2] = {2.5f, 7.0f};
  EXPECT_FLOAT_EQ(flint(2, nd1, t1, p1, 0.0f), 25.0f);
}

}  // namespace
}  // namespace zelk
