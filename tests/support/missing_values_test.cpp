/*
 * Pins the float, double and 32-bit integer missing-value markers to exact bit patterns, then
 * checks that each predicate accepts its own marker and rejects near or foreign values, at run
 * time and in constant expressions.
 */
#include "support/missing_values.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(MissingValues, MarkersHaveTheirBitPatterns) {
  // Exponent field 0xFD with a full mantissa: -(2 - 2^-23) * 2^126, one step short of -2^127.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(badr4()), 0xFEFFFFFFu);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(badr8()), 0xFFDFFFFFFFFFFFFFull);
  EXPECT_EQ(badi4(), -2147483647 - 1);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(badi4()), 0x80000000u);
  EXPECT_FLOAT_EQ(badr4(), -1.7014117e38f);
  EXPECT_DOUBLE_EQ(badr8(), -8.988465674311579e307);
  // Ordinary finite numbers, not NaN: they compare equal to themselves.
  EXPECT_TRUE(std::isfinite(badr4()));
  EXPECT_TRUE(std::isfinite(badr8()));
}

TEST(MissingValues, PredicatesCompareWithTheMarker) {
  EXPECT_TRUE(isbadr4(badr4()));
  EXPECT_FALSE(isbadr4(0.0f));
  EXPECT_FALSE(isbadr4(-1.7e38f));
  EXPECT_FALSE(isbadr4(std::nanf("")));
  EXPECT_TRUE(isbadr8(badr8()));
  // Widening keeps about -1.7e38, far from the double marker, so a missing float stops being
  // recognised unless it is mapped to badr8().
  EXPECT_FALSE(isbadr8(static_cast<double>(badr4())));
  EXPECT_TRUE(isbadi4(badi4()));
  EXPECT_FALSE(isbadi4(-2147483647));
}

TEST(MissingValues, MarkersAreConstants) {
  static_assert(isbadr4(badr4()) && isbadr8(badr8()) && isbadi4(badi4()));
  static_assert(!isbadr4(0.0f) && !isbadr8(0.0) && !isbadi4(0));
  // The named constants must carry the same bits as the functions.
  static_assert(std::bit_cast<std::uint32_t>(BADR4) == 0xFEFFFFFFu);
  static_assert(std::bit_cast<std::uint64_t>(BADR8) == 0xFFDFFFFFFFFFFFFFull);
}

}  // namespace
}  // namespace zelk
