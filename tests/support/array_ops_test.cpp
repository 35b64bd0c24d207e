/*
 * Checks the element-wise and summarising array routines on short arrays whose results can be
 * worked out by hand. The sign of the count runs through the tests: its size is the number of
 * elements, and a negative one makes missing values count as missing, while a positive one treats
 * the marker as an ordinary number. Routines that write an array are also run with output
 * overlapping input, where the result has to match that of separate arrays. Those that summarise
 * report how many elements they used, and the mean, median, deviation and extremes come back as
 * the marker when none is left.
 */
#include "support/array_ops.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/messages.h"
#include "support/missing_values.h"

namespace zelk {
namespace {

// Collects the message lines written while it lives.
using CapturedMessages = SayCapture;

const std::string ARRAYLOC3_WARNING =
    "%ArrayLoc3-W-!!!!, array operation may give wrong results\n";

TEST(ArrayOps, CopyHonoursTheCount) {
  const float M = badr4();
  const float a[4] = {1.0f, M, 3.0f, 4.0f};
  float c[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  // A skipped element leaves the target as it was, so c[1] keeps its 9 and does not become
  // missing.
  arrr4copy(-4, a, c);
  EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{1.0f, 9.0f, 3.0f, 4.0f}));
  arrr4copy(4, a, c);
  EXPECT_TRUE(isbadr4(c[1]));
  float d[2] = {9.0f, 9.0f};
  arrr4copy(0, a, d);
  EXPECT_EQ(d[0], 9.0f);

  const double b8[3] = {1.0, badr8(), 3.0};
  double c8[3] = {0.0, 0.0, 0.0};
  arrr8copy(-3, b8, c8);
  EXPECT_EQ(std::vector<double>(c8, c8 + 3), (std::vector<double>{1.0, 0.0, 3.0}));

  const std::int32_t i4[3] = {1, badi4(), 3};
  std::int32_t ci[3] = {7, 7, 7};
  arri4copy(-3, i4, ci);
  EXPECT_EQ(std::vector<std::int32_t>(ci, ci + 3), (std::vector<std::int32_t>{1, 7, 3}));
  arri4copy(3, i4, ci);
  EXPECT_TRUE(isbadi4(ci[1]));
}

TEST(ArrayOps, OverlappingCopyIsAMove) {
  const float M = badr4();
  for (int n : {5, -5}) {
    // With shifts 1 and 2 a front-to-back loop would overwrite source elements before reading
    // them; with -1 a back-to-front loop would. The source starts at index 1 and has five
    // elements, so the targets stay within indices 0 to 7.
    for (int shift : {1, -1, 2}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " shift=" + std::to_string(shift));
      std::vector<float> buf = {10.0f, 1.0f, 2.0f, M, 4.0f, 5.0f, 20.0f, 30.0f};
      std::vector<float> ref = buf;
      // Through a separate buffer.
      const int from = 1, to = 1 + shift;
      std::vector<float> tmp(ref.begin() + from, ref.begin() + from + 5);
      // Filled with the target's old contents because a count of -5 skips the missing element, and
      // the value already there must survive in the reference too.
      std::vector<float> out(ref.begin() + to, ref.begin() + to + 5);
      arrr4copy(n, tmp.data(), out.data());
      std::copy(out.begin(), out.end(), ref.begin() + to);
      // In place.
      arrr4copy(n, buf.data() + from, buf.data() + to);
      EXPECT_EQ(buf, ref);
    }
  }
}

TEST(ArrayOps, ZeroAndBad) {
  const float M = badr4();
  float a[3] = {1.0f, M, 3.0f};
  arrr4zero(-3, a);
  EXPECT_EQ(a[0], 0.0f);
  EXPECT_TRUE(isbadr4(a[1]));
  EXPECT_EQ(a[2], 0.0f);
  arrr4zero(3, a);
  EXPECT_EQ(a[1], 0.0f);

  std::int32_t i[2] = {badi4(), 5};
  arri4zero(-2, i);
  EXPECT_TRUE(isbadi4(i[0]));
  EXPECT_EQ(i[1], 0);

  double d[3] = {1.0, badr8(), 2.0};
  arrr8zero(-3, d);
  EXPECT_EQ(d[0], 0.0);
  EXPECT_TRUE(isbadr8(d[1]));
  // The count stops short of d[2], which still holds the 0 written by arrr8zero and so shows that
  // nothing beyond the count is touched.
  arrr8bad(2, d);
  EXPECT_TRUE(isbadr8(d[0]));
  EXPECT_TRUE(isbadr8(d[1]));
  EXPECT_EQ(d[2], 0.0);
  arrr8bad(-3, d);
  EXPECT_TRUE(isbadr8(d[2]));
}

TEST(ArrayOps, Plus) {
  const float M = badr4();
  const float a[3] = {1.0f, M, 3.0f};
  const float b[3] = {10.0f, 20.0f, M};
  float c[3];
  // c starts uninitialised, so the markers read back must have been written: a missing input on
  // either side makes the sum missing, whereas a copy would leave the target alone.
  arrr4plusarrr4(-3, a, b, c);
  EXPECT_EQ(c[0], 11.0f);
  EXPECT_TRUE(isbadr4(c[1]));
  EXPECT_TRUE(isbadr4(c[2]));
  arrr4plusarrr4(3, a, b, c);  // the markers are plain numbers here
  // This equality can hold because the marker is not a NaN, which would compare unequal even to
  // itself.
  EXPECT_EQ(c[1], M + 20.0f);
}

TEST(ArrayOps, DivideGivesTheMarkerForZeroDivisors) {
  const float M = badr4();
  const float a[5] = {6.0f, 1.0f, M, 4.0f, 1.0f};
  const float b[5] = {3.0f, 0.0f, 2.0f, M, -0.0f};
  float c[5];
  // Under a plain count the zero divisors still give the marker, -0 included, but M / 2 is an
  // ordinary quotient. The negative count below makes places 2 and 3 missing as well, from either
  // operand.
  arrr4dividebyarrr4(5, a, b, c);
  EXPECT_EQ(c[0], 2.0f);
  EXPECT_TRUE(isbadr4(c[1]));
  EXPECT_FALSE(isbadr4(c[2]));
  EXPECT_TRUE(isbadr4(c[4]));
  arrr4dividebyarrr4(-5, a, b, c);
  EXPECT_EQ(c[0], 2.0f);
  EXPECT_TRUE(isbadr4(c[1]));
  EXPECT_TRUE(isbadr4(c[2]));
  EXPECT_TRUE(isbadr4(c[3]));
  EXPECT_TRUE(isbadr4(c[4]));
}

TEST(ArrayOps, ElementWiseInPlaceAndShifted) {
  // c overlapping one input is a move; c == a == b is plain in-place work.
  std::vector<float> buf = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 0.0f};
  std::vector<float> b = {10.0f, 20.0f, 30.0f, 40.0f, 50.0f};
  CapturedMessages msgs;
  // The output starts one element after the input. Going upwards, the 11 stored in buf[1] would be
  // read back as input and give 11 + 20 = 31 where 2 + 20 = 22 is wanted.
  arrr4plusarrr4(5, buf.data(), b.data(), buf.data() + 1);
  EXPECT_EQ(buf, (std::vector<float>{1.0f, 11.0f, 22.0f, 33.0f, 44.0f, 55.0f}));
  arrr4plusarrr4(5, buf.data(), buf.data(), buf.data());
  EXPECT_EQ(buf[1], 22.0f);
  // The input is now 44, 66, 88 from the doubling and 55, which lay beyond its count of 5. The
  // output starts before the input here, so the opposite direction is needed.
  arrr4timesconstant(4, buf.data() + 2, 0.5f, buf.data() + 1);
  EXPECT_EQ(buf, (std::vector<float>{2.0f, 22.0f, 33.0f, 44.0f, 27.5f, 55.0f}));
  EXPECT_EQ(msgs.text, "");
}

TEST(ArrayOps, OutputBetweenItsTwoInputsWarns) {
  float buf[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  CapturedMessages msgs;
  // c starts after a and before b, overlapping both: neither direction serves.
  arrr4plusarrr4(4, buf, buf + 2, buf + 1);
  // Going upwards, c[0] overwrites a[1] before it is read; going downwards, c[3] overwrites b[2].
  // The sums are therefore left unchecked and just the warning is compared.
  EXPECT_EQ(msgs.text, ARRAYLOC3_WARNING);
  // True goes with an output that begins inside an input, the case where elements must be handled
  // from the last to the first. The length is in bytes, not elements.
  EXPECT_TRUE(arrayloc3(buf, buf + 2, buf + 1, 4 * sizeof(float)));
  EXPECT_EQ(msgs.text, ARRAYLOC3_WARNING + ARRAYLOC3_WARNING);

  // Disjoint or one-sided overlaps do not warn.
  float other[4] = {};
  // The output begins exactly where the first input ends, so touching ranges do not count as
  // overlapping.
  EXPECT_FALSE(arrayloc3(buf, other, buf + 4, 4 * sizeof(float)));
  EXPECT_TRUE(arrayloc3(buf, buf + 1, buf + 2, 4 * sizeof(float)));
  EXPECT_FALSE(arrayloc3(buf + 2, buf + 3, buf, 4 * sizeof(float)));
  EXPECT_FALSE(arrayloc3(buf, buf, buf, 4 * sizeof(float)));
  EXPECT_EQ(msgs.text, ARRAYLOC3_WARNING + ARRAYLOC3_WARNING);

  EXPECT_TRUE(arrayloc2(buf, buf + 1, 4 * sizeof(float)));
  EXPECT_FALSE(arrayloc2(buf + 1, buf, 4 * sizeof(float)));
  EXPECT_FALSE(arrayloc2(buf, buf + 4, 4 * sizeof(float)));  // no overlap
}

TEST(ArrayOps, TimesConstant) {
  const float M = badr4();
  const float a[3] = {1.0f, M, -2.0f};
  float c[3] = {7.0f, 7.0f, 7.0f};
  arrr4timesconstant(-3, a, 3.0f, c);
  EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{3.0f, 7.0f, -6.0f}));
  float x[2] = {M, 2.0f};
  arrr4timesconstant(2, x, 1.0f, x);  // nothing at all
  EXPECT_TRUE(isbadr4(x[0]));
  arrr4timesconstant(-2, x, 4.0f, x);
  EXPECT_TRUE(isbadr4(x[0]));
  EXPECT_EQ(x[1], 8.0f);
}

// Each element x becomes offset + slope * x. The first offset and slope apply where the mask array
// equals the given value, the second pair elsewhere.
TEST(ArrayOps, MaskSelectsAPairPerElement) {
  const float M = badr4();
  // A fill map: 0 where f is missing, -1 elsewhere.
  const float f[4] = {1.0f, M, 3.0f, M};
  float map[4] = {5.0f, 5.0f, 5.0f, 5.0f};
  arrr4mask(4, f, M, 0.0f, 0.0f, -1.0f, 0.0f, map);
  EXPECT_EQ(std::vector<float>(map, map + 4), (std::vector<float>{-1.0f, 0.0f, -1.0f, 0.0f}));

  // (0, 1) leaves x exactly as it is (even -0); a marker offset sets the marker.
  const float m[4] = {1.0f, 2.0f, 1.0f, 2.0f};
  float x[4] = {-0.0f, 10.0f, 3.0f, 20.0f};
  arrr4mask(4, m, 1.0f, 0.0f, 1.0f, M, 0.0f, x);
  // Computing 0 + 1 * -0 would give +0, and == cannot tell the two apart, hence the look at the
  // sign bit.
  EXPECT_TRUE(std::signbit(x[0]));
  EXPECT_EQ(x[2], 3.0f);
  EXPECT_TRUE(isbadr4(x[1]));
  EXPECT_TRUE(isbadr4(x[3]));

  // Linear maps, and missing x skipped with a negative count.
  float y[3] = {1.0f, M, 2.0f};
  const float sel[3] = {0.0f, 0.0f, 1.0f};
  arrr4mask(-3, sel, 0.0f, 1.0f, 2.0f, 10.0f, 3.0f, y);
  // The mask matches at index 0, giving 1 + 2 * 1 = 3; at index 2 it does not, giving 10 + 3 * 2 =
  // 16.
  EXPECT_EQ(y[0], 3.0f);
  EXPECT_TRUE(isbadr4(y[1]));
  EXPECT_EQ(y[2], 16.0f);
}

TEST(ArrayOps, TotalAndMean) {
  const float M = badr4();
  int n = -1;
  const float a[4] = {1.0f, 2.0f, M, 5.0f};
  EXPECT_EQ(arrr4total(-4, a, n), 8.0);
  EXPECT_EQ(n, 3);
  // An empty sum is a proper 0, unlike the empty mean further down, which has no value and gives
  // the marker.
  EXPECT_EQ(arrr4total(0, a, n), 0.0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(arrr4total(2, a, n), 3.0);
  EXPECT_EQ(n, 2);
  EXPECT_FLOAT_EQ(arrr4mean(-4, a, n), 8.0f / 3.0f);
  EXPECT_EQ(n, 3);

  // No elements: the marker with n = 0.
  n = -1;
  EXPECT_TRUE(isbadr4(arrr4mean(0, a, n)));
  EXPECT_EQ(n, 0);
  const float all_missing[3] = {M, M, M};
  n = -1;
  EXPECT_TRUE(isbadr4(arrr4mean(-3, all_missing, n)));
  EXPECT_EQ(n, 0);
}

TEST(ArrayOps, MedianIsAtPositionNDiv2) {
  const float M = badr4();
  struct Case {
    std::vector<float> values;
    float median;
  };
  // Positions count from 1 in ascending order and n / 2 rounds down, so 5 values give position 2.
  // A single value would give position 0 and takes position 1 instead.
  const Case cases[] = {
      {{4.0f, 1.0f, 3.0f, 2.0f}, 2.0f},                // 4 values: the second
      {{7.0f}, 7.0f},                                  // 1 value: it
      {{3.0f, 1.0f, 2.0f}, 1.0f},                      // 3 values: the smallest
      {{5.0f, 4.0f, 3.0f, 2.0f, 1.0f}, 2.0f},          // 5 values: the second smallest
      {{2.0f, 1.0f}, 1.0f},                            // 2 values: the smaller
      {{6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f}, 3.0f},    // 6 values: the third
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    const int n = static_cast<int>(c.values.size());
    std::vector<float> work(c.values.size());
    int used = -1;
    // The third argument is the step of the values, used for the tie correction. Both the marker
    // and 0 switch that correction off.
    EXPECT_EQ(arrr4median(n, c.values.data(), M, used, work.data()), c.median);
    EXPECT_EQ(used, n);
    EXPECT_EQ(arrr4median(n, c.values.data(), 0.0f, used, work.data()), c.median);
  }

  // Missing values are left out with a negative count; none left gives the marker.
  const float a[5] = {M, 9.0f, M, 1.0f, 5.0f};
  float work[5];
  int used = -1;
  // The position follows from the three values left, 1 5 9, not from the five given: 3 / 2 = 1
  // picks 1, where 5 / 2 = 2 would pick 5.
  EXPECT_EQ(arrr4median(-5, a, M, used, work), 1.0f);
  EXPECT_EQ(used, 3);
  const float none[2] = {M, M};
  EXPECT_TRUE(isbadr4(arrr4median(-2, none, M, used, work)));
  EXPECT_EQ(used, 0);
  EXPECT_TRUE(isbadr4(arrr4median(0, a, M, used, work)));
  EXPECT_EQ(used, 0);

  // The work array may be the input itself.
  float b[4] = {M, 8.0f, 2.0f, 4.0f};
  EXPECT_EQ(arrr4median(-4, b, M, used, b), 2.0f);  // 2 4 8: the smallest
  EXPECT_EQ(used, 3);
}

// The correction adds step * ((m - k) / (l - k) - 0.5) to the median, where m is its position, k
// the first position of the run of equal values and l the one just past it. The three cases give
// 1.5, 1.75 and 1.75.
TEST(ArrayOps, MedianTieCorrection) {
  float work[5];
  int used = 0;
  // 1 2 2 2 3, step 1: m = 2, the run of 2s spans positions 2 .. 4 (k = 2, l = 5).
  const float a[5] = {2.0f, 3.0f, 2.0f, 1.0f, 2.0f};
  EXPECT_FLOAT_EQ(arrr4median(5, a, 1.0f, used, work), 2.0f + (0.0f / 3.0f - 0.5f));
  // 2 2 2 2, step 1: m = 2, k = 1, l = 5.
  const float b[4] = {2.0f, 2.0f, 2.0f, 2.0f};
  EXPECT_FLOAT_EQ(arrr4median(4, b, 1.0f, used, work), 2.0f + (1.0f / 4.0f - 0.5f));
  // Step 0.5, no ties: 1 2 3 4, m = 2, k = 2, l = 3.
  const float c[4] = {4.0f, 3.0f, 2.0f, 1.0f};
  EXPECT_FLOAT_EQ(arrr4median(4, c, 0.5f, used, work), 2.0f - 0.25f);
}

TEST(ArrayOps, StandardDeviation) {
  const float M = badr4();
  const float a[8] = {2.0f, 4.0f, 4.0f, 4.0f, 5.0f, 5.0f, 7.0f, 9.0f};
  int used = 0;
  // m is both input and output. Passing the marker asks for the mean, which is stored in m, and
  // divides by n - 1, here 32 / 7. A centre passed in divides by n, so the same centre 5 gives
  // sqrt(32 / 8) = 2.
  float m = M;
  EXPECT_FLOAT_EQ(arrr4stdev(0, 8, a, m, used), static_cast<float>(std::sqrt(32.0 / 7.0)));
  EXPECT_EQ(m, 5.0f);  // the mean is handed back
  EXPECT_EQ(used, 8);
  m = 5.0f;
  EXPECT_FLOAT_EQ(arrr4stdev(0, 8, a, m, used), 2.0f);
  m = 4.0f;
  EXPECT_FLOAT_EQ(arrr4stdev(0, 8, a, m, used), static_cast<float>(std::sqrt(40.0 / 8.0)));

  // One element: about a given centre with d = 0 it is 0; with the mean (d = 1) the marker.
  const float one[1] = {3.0f};
  m = 3.0f;
  EXPECT_EQ(arrr4stdev(0, 1, one, m, used), 0.0f);
  // Has to be set again before each call that should use the mean, because m otherwise still holds
  // a centre and the divisor would be n.
  m = M;
  EXPECT_TRUE(isbadr4(arrr4stdev(0, 1, one, m, used)));
  // The one element was used; the marker comes from the divisor 1 - 1 = 0, not from a lack of
  // data.
  EXPECT_EQ(used, 1);

  // Missing values skipped; nothing left gives the marker.
  const float b[4] = {1.0f, M, 3.0f, M};
  m = M;
  EXPECT_FLOAT_EQ(arrr4stdev(0, -4, b, m, used), static_cast<float>(std::sqrt(2.0)));
  EXPECT_EQ(used, 2);
  const float none[2] = {M, M};
  m = M;
  EXPECT_TRUE(isbadr4(arrr4stdev(0, -2, none, m, used)));
  EXPECT_EQ(used, 0);
}

TEST(ArrayOps, MinMaxAndValuePresent) {
  const float M = badr4();
  const float a[5] = {3.0f, M, -2.0f, 8.0f, M};
  float lo = 0, hi = 0;
  arrr4getminmax(-5, a, lo, hi);
  EXPECT_EQ(lo, -2.0f);
  EXPECT_EQ(hi, 8.0f);
  // With a plain count the marker takes part as a number and comes out as the minimum.
  arrr4getminmax(5, a, lo, hi);
  EXPECT_TRUE(isbadr4(lo));
  arrr4getminmax(0, a, lo, hi);
  EXPECT_TRUE(isbadr4(lo));
  EXPECT_TRUE(isbadr4(hi));
  const float none[2] = {M, M};
  // Cleared because both still hold the marker from the call before, which would let the next
  // checks pass even if nothing were written.
  lo = hi = 0;
  arrr4getminmax(-2, none, lo, hi);
  EXPECT_TRUE(isbadr4(lo));
  EXPECT_TRUE(isbadr4(hi));

  const std::int32_t i[4] = {5, badi4(), -7, 2};
  std::int32_t ilo = 0, ihi = 0;
  arri4getminmax(-4, i, ilo, ihi);
  EXPECT_EQ(ilo, -7);
  EXPECT_EQ(ihi, 5);
  arri4getminmax(0, i, ilo, ihi);
  EXPECT_TRUE(isbadi4(ilo));
  EXPECT_TRUE(isbadi4(ihi));

  // The result is the number of matching elements, not a yes or no. A negative count leaves out
  // missing elements first, so searching for the marker itself then finds none.
  EXPECT_EQ(iarrr4valuepresent(5, a, M), 2);
  EXPECT_EQ(iarrr4valuepresent(-5, a, M), 0);
  EXPECT_EQ(iarrr4valuepresent(-5, a, 8.0f), 1);
  EXPECT_EQ(iarrr4valuepresent(0, a, 3.0f), 0);
}

TEST(ArrayOps, AnotherMarkerCountsZerosAsMissing) {
  const float a[4] = {0.0f, 2.0f, 0.0f, 4.0f};
  int used = 0;
  // The last argument replaces the usual marker, so the zeros drop out and (2 + 4) / 2 = 3.
  EXPECT_EQ(arrr4mean(-4, a, used, 0.0f), 3.0f);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(iarrr4valuepresent(4, a, 0.0f), 2);
  const float none[2] = {0.0f, 0.0f};
  EXPECT_EQ(arrr4mean(-2, none, used, 0.0f), 0.0f);  // the marker given
  EXPECT_EQ(used, 0);
  // Without that argument the zeros are ordinary values even under a negative count: 6 / 4 = 1.5
  // over four elements.
  EXPECT_EQ(arrr4mean(-4, a, used), 1.5f);
  EXPECT_EQ(used, 4);
}

}  // namespace
}  // namespace zelk
