#include "support/number_format.h"
#include "support/text.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(NumberFormat, Integers) {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"}, {7, "7"}, {-45, "-45"}, {1000000, "1000000"},
      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(int2str(c.value), c.text);
    std::array<char, 20> f;
    f.fill('x');
    std::size_t len = int2str(c.value, f);
    EXPECT_EQ(len, std::string(c.text).size());
    EXPECT_EQ(std::string(f.data(), f.size()), field(c.text, 20));
    EXPECT_EQ(cint2str(c.value), field(c.text, 14));
  }
  EXPECT_EQ(int2str(INT32_MIN).size(), 11u);
}

TEST(NumberFormat, IntegerCutAtFieldAndFillMode) {
  std::array<char, 3> small;
  EXPECT_EQ(int2str(-12345, small), 3u);
  EXPECT_EQ(std::string(small.data(), 3), "-12");

  EXPECT_EQ(int2str(-45, INT2STR__FIELD), "         -45");
  EXPECT_EQ(int2str(-45, INT2STR__COMPACT), "-45");
  EXPECT_EQ(int2str(-45), "-45");
}

TEST(NumberFormat, Compress) {
  std::array<char, 6> out;
  EXPECT_EQ(icompress(std::string_view(" a\tb \0c", 7), out), 3u);
  EXPECT_EQ(std::string(out.data(), out.size()), "abc   ");
  std::array<char, 2> tiny;
  EXPECT_EQ(icompress("  abcdef", tiny), 2u);  // never more than the output width
  EXPECT_EQ(std::string(tiny.data(), 2), "ab");
}

TEST(NumberFormat, Reals) {
  struct Case {
    double value;
    int n;
    bool single;
    const char* text;
  };
  const Case cases[] = {
      {7.06, 2, false, "7.06"},
      {-0.2, 3, false, "-0.2"},
      {1.2, 3, false, "1.2"},
      {5.0, -2, true, "5.00"},
      {12.0, 2, true, "12"},
      {0.05, -2, true, "5.00E-2"},
      {0.05, 2, true, "5E-2"},
      {1234.5, -4, false, "1234.5000"},
      {0.0, 0, true, "0"},
      {0.0, 5, false, "0"},
      {0.0, -2, false, "0.00"},
      {-0.0, 2, false, "0"},
      {123.456, 0, true, "123"},
      {2.5, 0, false, "3"},        // halves away from zero
      {-2.5, 0, false, "-3"},
      {0.125, 2, false, "0.13"},   // an exact binary half, rounded away from zero
      {0.1, 2, true, "0.1"},
      {0.099999, 4, true, "9.9999E-2"},  // below 0.1 after rounding to 6 digits
      {0.09999996, 2, true, "0.1"},      // rounds to 0.1 at 6 digits: fixed form
      {0.099999, 2, true, "1E-1"},       // mantissa 9.9999 rounds to 10.00: read as 1.00E-1
      {0.0996, 1, false, "1E-1"},        // mantissa 9.96 rounds to 10.0: read as 1.0E-1
      {0.0996, -1, false, "1.0E-1"},
      {1e10, 2, true, "1E10"},
      {123456.0, 2, true, "123456"},
      {1234567.0, 2, true, "1.23E6"},    // 7 digits: beyond 10^6 for single precision
      {1234567.0, 2, false, "1234567"},
      {12345678.9, 2, false, "12345679"},  // 8 significant digits
      {3.14159265358979, 12, false, "3.1415927"},
      {3.14159265358979, 312, false, "3.14"},   // 3 significant digits
      {3.14159265358979, 912, false, "3.1415927"},  // 9 or more means 8
      {123456.7, -9, false, "123456.70000"},  // decimals cut to fit 12 characters
      {123456.7, -9, true, "123457.000"},     // 6 digits, 10 characters
      {-1.7014117e38, 2, true, "-1.7E38"},
      {1e-300, -1, false, "1.0E-300"},
      {1e300, 0, false, "1E300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
    std::string got = c.single ? flt2str(static_cast<float>(c.value), c.n) : dbl2str(c.value, c.n);
    EXPECT_EQ(got, c.text);
  }
}

TEST(NumberFormat, RealFieldIsCutButLengthIsWhole) {
  std::array<char, 4> f;
  EXPECT_EQ(dbl2str(1234.5, -4, f), 9u);
  EXPECT_EQ(std::string(f.data(), 4), "1234");
  EXPECT_EQ(flt2str(0.05f, -2, f), 7u);
  EXPECT_EQ(std::string(f.data(), 4), "5.00");
  std::array<char, 8> g;
  EXPECT_EQ(flt2str(-0.5f, 2, g), 4u);
  EXPECT_EQ(std::string(g.data(), 8), "-0.5    ");
  EXPECT_EQ(cdbl2str(7.06, 2), field("7.06", 14));
  EXPECT_EQ(cdbl2str(-1.25e-200, -8), "-1.25000000E-2");  // cut at 14
}

TEST(NumberFormat, NonFinite) {
  EXPECT_EQ(dbl2str(std::numeric_limits<double>::quiet_NaN(), 2), "NaN");
  EXPECT_EQ(flt2str(std::numeric_limits<float>::infinity(), 2), "Inf");
  EXPECT_EQ(dbl2str(-std::numeric_limits<double>::infinity(), 2), "-Inf");
}

// Whatever the code, the text reads back as the value rounded to the digits kept.
TEST(NumberFormat, TextReadsBackWithinItsDigits) {
  const double values[] = {1.0 / 3, 2.0 / 3 * 1e5, 98765.4321, 0.000123456789, 7.5e-12, 4e20};
  for (double v : values) {
    for (int n : {2, 4, -3, 805, -806}) {
      SCOPED_TRACE(std::to_string(v) + " n=" + std::to_string(n));
      std::string t = dbl2str(v, n);
      double back = std::strtod(t.c_str(), nullptr);
      int s = std::abs(n) / 100 == 0 ? 8 : std::abs(n) / 100;
      int d = std::abs(n) % 100;
      // Relative error of the significant digits or absolute error of the decimals, whichever
      // the form allows.
      double tol_fixed = 0.5 * std::pow(10.0, -d) + std::fabs(v) * 0.5 * std::pow(10.0, 1 - s);
      double tol_exp = std::fabs(v) * (0.5 * std::pow(10.0, -d) + 0.5 * std::pow(10.0, 1 - s));
      EXPECT_LE(std::fabs(back - v), std::max(tol_fixed, tol_exp) * 1.0000001) << t;
    }
  }
}

}  // namespace
}  // namespace zelk
