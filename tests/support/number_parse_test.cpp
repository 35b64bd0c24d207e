/*
 * Checks how numbers are pulled out of free text. A parse takes the capacity in n and hands back
 * the count there, negative when the array is too small, and leaves a Fortran-style format, a
 * layout and the text pieces between the numbers for later queries. Options and masks are set
 * before a parse and lapse after it, so the order of setter, parse and query matters. A kept
 * layout can be applied to further lines by column position.
 */
#include "support/number_parse.h"

#include <array>
#include <climits>
#include <limits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/messages.h"

namespace zelk {
namespace {

// Captures message lines for the lifetime of the object.
using Capture = SayCapture;

TEST(NumberParse, FindsNumbersAndLayout) {
  struct Case {
    const char* text;
    std::vector<double> values;
    const char* format;
  };
  // Blanks in front of a number count towards its field: in "-3 +.5" the second field is " +.5",
  // four wide, hence F4.1. Equal neighbouring fields are folded, so "1 2 3" gives I1 and then 2I2.
  const Case cases[] = {
      {"1000,1005", {1000, 1005}, "(I4,A1,I4)"},
      {"x 12.5y", {12.5}, "(A1,F5.1,A1)"},
      {"-3 +.5", {-3, 0.5}, "(I2,F4.1)"},
      {"1e5", {1, 5}, "(I1,A1,I1)"},
      {"a-b", {}, "()"},
      {"", {}, "()"},
      {"   ", {}, "()"},
      {"no numbers here", {}, "()"},
      {"1 2 3", {1, 2, 3}, "(I1,2I2)"},
      {"  1  2003 030  2004 001", {1, 2003, 30, 2004, 1}, "(I3,I6,I4,I6,I4)"},
      {"2003_100_123456", {2003, 100, 123456}, "(I4,A1,I3,A1,I6)"},
      {"1.5.3", {1.5, 0.3}, "(F3.1,F2.1)"},
      {"-.25x", {-0.25}, "(F4.2,A1)"},
      {"--5", {-5}, "(A1,I2)"},
      {"5.", {5}, "(F2.0)"},
      {"ab  7 cd", {7}, "(A2,I3,A3)"},  // blanks after a number belong to the next piece
      {"-42,42,-6.5,6.5", {-42, 42, -6.5, 6.5}, "(I3,A1,I2,A1,F4.1,A1,F3.1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<double, 8> v{};
    int n = 8;
    str2dbl(c.text, n, v);
    ASSERT_EQ(n, static_cast<int>(c.values.size()));
    for (int k = 0; k < n; ++k) EXPECT_EQ(v[k], c.values[k]);
    EXPECT_EQ(str2flt_format(), c.format);
  }
}

TEST(NumberParse, SinglePrecisionAndIntegers) {
  std::array<float, 4> f{};
  int n = 4;
  str2flt("0.1;3", n, f);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(f[0], 0.1f);  // correctly rounded single, not a rounded double
  EXPECT_EQ(f[1], 3.0f);

  struct Case {
    const char* text;
    std::vector<std::int32_t> values;
    const char* format;
  };
  // An integer scan treats the point as text: "-.5 +7" splits into "-." (A2), "5" (I1) and " +7"
  // (I3), and the detached minus does not reach the 5.
  const Case cases[] = {
      {"2.5", {2, 5}, "(I1,A1,I1)"},
      {"-.5 +7", {5, 7}, "(A2,I1,I3)"},
      {"2003-100", {2003, -100}, "(2I4)"},
      {"-2147483648 2147483647", {INT32_MIN, INT32_MAX}, "(2I11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<std::int32_t, 4> v{};
    int m = 4;
    str2int(c.text, m, v);
    ASSERT_EQ(m, static_cast<int>(c.values.size()));
    for (int k = 0; k < m; ++k) EXPECT_EQ(v[k], c.values[k]);
    EXPECT_EQ(str2flt_format(), c.format);
  }
}

TEST(NumberParse, IntegerOutOfRangeIsMarkedMissing) {
  Capture cap;
  std::array<std::int32_t, 2> v{};
  int n = 2;
  // One value has too many digits, the other lies one below INT32_MIN. Both still count as numbers
  // and are stored as INT32_MIN, which a valid "-2147483648" also yields, so the value alone does
  // not tell the two apart.
  str2int("99999999999 -2147483649", n, v);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(v[0], INT32_MIN);
  EXPECT_EQ(v[1], INT32_MIN);
  EXPECT_NE(cap.text.find("%Str2Flt-W-Range, number too large"), std::string::npos);
}

TEST(NumberParse, CapacityTooSmall) {
  Capture cap;
  std::array<double, 2> v{};
  int n = 2;
  str2dbl("1 2 3", n, v);
  EXPECT_EQ(n, -2);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(cap.text, "%Str2Flt-W-Array, too small to contain all numbers\n");

  // Exactly full is no overflow.
  n = 2;
  str2dbl("1 2 x", n, v);
  EXPECT_EQ(n, 2);
}

TEST(NumberParse, OptionsHoldForOneParse) {
  std::array<double, 8> v{};
  int n = 8;
  // Exponents are accepted, whole numbers are described as F and text as X. The pieces are "a",
  // "1e5", " 2.5D-1", "," and "3", which gives 1X, E3.0, D7.1, 1X and F1.0.
  str2flt_exp(true);
  str2flt_ffori(true);
  str2flt_xfora(true);
  str2dbl("a1e5 2.5D-1,3", n, v);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(v[0], 100000);
  EXPECT_EQ(v[1], 0.25);
  EXPECT_EQ(v[2], 3);
  EXPECT_EQ(str2flt_format(), "(1X,E3.0,D7.1,1X,F1.0)");

  n = 8;
  str2dbl("a1e5 2.5D-1,3", n, v);  // all options off again
  ASSERT_EQ(n, 5);
  EXPECT_EQ(v[3], -1);  // without exponents, D-1 is text and a negative number
  EXPECT_EQ(str2flt_format(), "(A1,I1,A1,I1,F4.1,A1,I2,A1,I1)");

  str2flt_int(true);
  std::array<float, 4> f{};
  n = 4;
  str2flt("1.75 e", n, f);  // integer scan: "." ends a number
  ASSERT_EQ(n, 2);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 75.0f);
  n = 4;
  str2flt("1.75", n, f);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(f[0], 1.75f);
}

TEST(NumberParse, ExponentNeedsDigits) {
  std::array<double, 4> v{};
  int n = 4;
  str2flt_exp(true);
  // An exponent letter with no digits after it falls back to text: "e" becomes A1 and "E+" A2,
  // while " 4e-2" is one field of five characters.
  str2dbl("2e 3E+ 4e-2", n, v);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[2], 0.04);
  EXPECT_EQ(str2flt_format(), "(I1,A1,I2,A2,E5.0)");
}

TEST(NumberParse, BeyondTheRangeOfTheType) {
  std::array<float, 3> f{};
  int n = 3;
  str2flt_exp(true);
  str2flt("1e39 -1e39 1e-50", n, f);
  ASSERT_EQ(n, 3);
  EXPECT_TRUE(std::isinf(f[0]) && f[0] > 0);
  EXPECT_TRUE(std::isinf(f[1]) && f[1] < 0);
  EXPECT_EQ(f[2], 0.0f);
  std::array<double, 1> d{};
  n = 1;
  str2flt_exp(true);
  str2dbl("1e39", n, d);
  EXPECT_EQ(d[0], 1e39);

  // Beyond the range of every floating type the sign of the order still decides.
  struct Case {
    const char* text;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Digits and exponent are weighed together: 0.0001e5000 is 1e4996 and overflows, 100000e-5005 is
  // 1e-5000 and vanishes, while a zero mantissa stays zero whatever the exponent.
  const Case cases[] = {
      {"1e5000", inf},           {"-1e5000", -inf},       {"0.0001e5000", inf},
      {"12345e-5000", 0.0},      {"-1e-5000", -0.0},      {"1e99999999999999", inf},
      {"100000e-5005", 0.0},     {"0.00e99999", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    n = 1;
    d[0] = 7;
    str2flt_exp(true);
    str2dbl(c.text, n, d);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(d[0], c.value);
    // -0.0 equals 0.0 in the comparison above, so the sign needs its own check.
    EXPECT_EQ(std::signbit(d[0]), std::signbit(c.value));
  }
}

TEST(NumberParse, MaskExcludesPositions) {
  std::array<double, 4> v{};
  int n = 4;
  str2flt_mask("11011");
  str2dbl("12345", n, v);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(v[0], 12);
  EXPECT_EQ(v[1], 45);
  EXPECT_EQ(str2flt_format(), "(I2,A1,I2)");
  n = 4;
  str2dbl("12345", n, v);  // mask back to all "1"
  EXPECT_EQ(n, 1);

  // Beyond 100 characters the last mask character rules.
  std::string mask(100, '1');
  // The digits sit at positions 100 to 102. The mask ends in 0 at position 100, and that 0 carries
  // on to the two digits after it, so no number is left.
  mask[99] = '0';
  std::string text(99, 'x');
  text += "123";
  str2flt_mask(mask);
  n = 4;
  str2dbl(text, n, v);
  EXPECT_EQ(n, 0);

  Capture cap;
  str2flt_mask(std::string(101, '1'));
  EXPECT_EQ(cap.text, "%Str2Flt-W-Mask, not completely used\n");
  n = 4;
  str2dbl("1", n, v);
}

TEST(NumberParse, Crumbs) {
  std::array<double, 4> v{};
  int n = 4;
  str2dbl("ab 1 cdefghijklmnopqrstuvwxyz 2,3;end", n, v);
  ASSERT_EQ(n, 3);
  int total = 0;
  int count = 10;
  std::array<std::string, 10> pieces;
  // count goes in as the capacity of pieces and comes out as the number filled. total adds up the
  // full lengths: the second piece counts 25 although 20 characters of it are returned.
  str2flt_crumbs(total, count, pieces);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(pieces[0], "ab");
  EXPECT_EQ(pieces[1], " cdefghijklmnopqrstu");  // cut at 20 characters
  EXPECT_EQ(pieces[2], ",");
  EXPECT_EQ(pieces[3], ";end");
  EXPECT_EQ(total, 2 + 25 + 1 + 4);
  count = 2;
  str2flt_crumbs(total, count, pieces);
  EXPECT_EQ(count, 2);
}

TEST(NumberParse, ReadsLinesWithTheLayoutOfTheFirst) {
  std::array<double, 5> v{};
  int n = 5;
  std::vector<Str2FltField> layout;
  str2dbl("  1  2003 030  2004 001", n, v, layout);
  ASSERT_EQ(n, 5);
  ASSERT_EQ(layout.size(), str2flt_layout().size());
  EXPECT_EQ(str2dbl_read(layout, "  2  2004 001  2005 100", v), 5);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 2004);
  EXPECT_EQ(v[2], 1);
  EXPECT_EQ(v[3], 2005);
  EXPECT_EQ(v[4], 100);
  // A short line reads the missing columns as 0; letters in a field fail.
  EXPECT_EQ(str2dbl_read(layout, " 12  2004", v), 5);
  EXPECT_EQ(v[0], 12);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(str2dbl_read(layout, "  x  2004 001  2005 100", v), -1);

  n = 5;
  str2dbl("v=12.50,E", n, v);
  const std::vector<Str2FltField> real_layout = str2flt_layout();
  // The layout is A2, F5.2, A2. Text fields are skipped by width without comparing their content,
  // so "w=" passes where "v=" stood, and the result counts numbers, not fields.
  EXPECT_EQ(str2dbl_read(real_layout, "w=-0.25,F", v), 1);
  EXPECT_EQ(v[0], -0.25);
  EXPECT_EQ(str2dbl_read(real_layout, "w= 1234,F", v), 1);  // two implied decimals
  EXPECT_EQ(v[0], 12.34);
  // The layout handed back belongs to its own text: a later parse leaves it as it was.
  EXPECT_EQ(str2dbl_read(layout, "  3  2006 002  2007 200", v), 5);
  EXPECT_EQ(v[4], 200);
}

TEST(NumberParseDeathTest, CapacityBeyondTheArrayStops) {
  std::array<double, 2> v{};
  int n = 3;
  // The claimed capacity is checked against the array itself, so the call stops even though the
  // one number would fit.
  EXPECT_EXIT(str2dbl("1", n, v), testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace zelk
