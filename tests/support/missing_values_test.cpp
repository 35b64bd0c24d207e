/*
 * Checks the markers that stand for missing reals and integers: their exact bits, the predicates
 * that recognise them, and their replacement. The current real markers are state shared between
 * calls, so each test that changes one puts the old value back, through a second set call or the
 * end of an override's scope.
 */
#include "support/missing_values.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(MissingValues, InitialMarkersHaveTheirBitPatterns) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(badr4()), 0xFEFFFFFFu);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(badr8()), 0xFFDFFFFFFFFFFFFFull);
  // Written as a difference because 2147483648 alone does not fit a 32-bit int.
  EXPECT_EQ(badi4(), -2147483647 - 1);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(badi4()), 0x80000000u);
  EXPECT_FLOAT_EQ(badr4(), -1.7014117e38f);
  EXPECT_DOUBLE_EQ(badr8(), -8.988465674311579e307);
  // Ordinary finite numbers, not NaN: they compare equal to themselves.
  EXPECT_TRUE(std::isfinite(badr4()));
  EXPECT_TRUE(std::isfinite(badr8()));
}

TEST(MissingValues, PredicatesCompareWithTheCurrentMarker) {
  EXPECT_TRUE(isbadr4(badr4()));
  EXPECT_FALSE(isbadr4(0.0f));
  EXPECT_FALSE(isbadr4(-1.7e38f));
  EXPECT_FALSE(isbadr4(std::nanf("")));
  EXPECT_TRUE(isbadr8(badr8()));
  // Widening keeps the value near -1.7e38, far from the 8-byte marker near -9e307.
  EXPECT_FALSE(isbadr8(static_cast<double>(badr4())));
  EXPECT_TRUE(isbadi4(badi4()));
  EXPECT_FALSE(isbadi4(-2147483647));
}

TEST(MissingValues, SetReturnsThePreviousMarker) {
  const float r4 = badr4();
  EXPECT_EQ(badr4set(0.0f), r4);
  EXPECT_TRUE(isbadr4(0.0f));
  EXPECT_TRUE(isbadr4(-0.0f));  // compares equal
  EXPECT_FALSE(isbadr4(r4));
  EXPECT_EQ(badr4set(r4), 0.0f);
  EXPECT_TRUE(isbadr4(r4));
  EXPECT_FALSE(isbadr4(0.0f));

  const double r8 = badr8();
  EXPECT_EQ(badr8set(-1.0), r8);
  EXPECT_TRUE(isbadr8(-1.0));
  EXPECT_EQ(badr8set(r8), -1.0);
  EXPECT_TRUE(isbadr8(r8));
}

TEST(MissingValues, OverrideRestoresOnScopeExit) {
  const double r8 = badr8();
  {
    Badr8Override d(7.0);
    EXPECT_TRUE(isbadr8(7.0));
    {
      Badr8Override e(5.0);
      EXPECT_TRUE(isbadr8(5.0));
    }
    // The inner override restores 7.0, the marker it found, not the initial one.
    EXPECT_TRUE(isbadr8(7.0));
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(badr8()), std::bit_cast<std::uint64_t>(r8));
}

}  // namespace
}  // namespace zelk
