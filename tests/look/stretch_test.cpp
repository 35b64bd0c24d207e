// The quick-look stretch: grey never falls as the value rises, the robust range spreads the sky
// over the grey levels, outliers above it stay distinguishable and only the largest value is white.
#include <gtest/gtest.h>

#include <vector>

#include "look/stretch.h"

namespace zelk {
namespace {

TEST(Stretch, SkyOverTheGreysOutliersAboveAndOnlyTheTopWhite) {
  // A smooth sky of 1000 values 100..199.9 and three cosmic-ray residues.
  std::vector<float> values;
  for (int k = 0; k < 1000; ++k) values.push_back(100.0f + 0.1f * float(k));
  values.push_back(5000.0f);
  values.push_back(20000.0f);
  values.push_back(80000.0f);
  const Stretch s = stretch_of(values);
  EXPECT_EQ(s.top, 80000.0);
  EXPECT_GE(s.low, 100.0);
  EXPECT_LT(s.low, 101.0);
  EXPECT_GT(s.high, 198.0);
  EXPECT_LT(s.high, 200.0);

  struct Case {
    double value;
    int grey_min, grey_max;
    const char* why;
  };
  const Case cases[] = {
      {50.0, 0, 0, "below the low percentile: black"},
      {110.0, 60, 200, "faint sky lifted by the asinh"},
      {150.0, 150, LOOK__GREY_AT_HIGH, "mid sky"},
      {5000.0, LOOK__GREY_AT_HIGH + 1, 254, "an outlier: above the sky, not white"},
      {20000.0, LOOK__GREY_AT_HIGH + 1, 254, "a brighter outlier"},
      {80000.0, 255, 255, "the largest value: white"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int g = stretch_grey(s, c.value);
    EXPECT_GE(g, c.grey_min);
    EXPECT_LE(g, c.grey_max);
  }
  EXPECT_LT(stretch_grey(s, 5000.0), stretch_grey(s, 20000.0));
  int previous = 0;
  for (double v = 0.0; v <= 90000.0; v = v * 1.01 + 0.5) {
    const int g = stretch_grey(s, v);
    ASSERT_GE(g, previous) << v;
    previous = g;
  }
}

TEST(Stretch, NoValuesAndFlatValues) {
  std::vector<float> none;
  const Stretch empty = stretch_of(none);
  EXPECT_EQ(stretch_grey(empty, 0.0), 0);
  std::vector<float> flat(100, 7.0f);
  const Stretch s = stretch_of(flat);
  EXPECT_EQ(s.low, 7.0);
  EXPECT_EQ(s.top, 7.0);
  EXPECT_EQ(stretch_grey(s, 7.0), 0);  // no range: nothing to tell apart, no division by zero
}

}  // namespace
}  // namespace zelk
