#include "support/rounding.h"

#include <cfenv>
#include <cstdint>

#include <gtest/gtest.h>

namespace zelk {
namespace {

struct RoundCase {
  double x;
  std::int32_t expected;
  const char* why;
};

// Halves away from zero on both sides; the neighbours of a half stay on their side.
constexpr RoundCase kCases[] = {
    {0.0, 0, "zero"},
    {-0.0, 0, "negative zero"},
    {0.5, 1, "half up, away from zero"},
    {-0.5, -1, "negative half, away from zero"},
    {2.5, 3, "even below: not to even"},
    {-2.5, -3, "negative, even below: not to even"},
    {3.5, 4, "odd below"},
    {-3.5, -4, "negative, odd below"},
    {0.49999999999999994, 0, "largest double below a half (floor(x + 0.5) gives 1)"},
    {-0.49999999999999994, 0, "same, negative"},
    {2.4999999999999996, 2, "just below a half"},
    {-2.5000000000000004, -3, "just beyond a negative half"},
    {-2.4, -2, "negative, towards zero"},
    {-2.6, -3, "negative, away from zero"},
    {600.5, 601, "the bin edge of a map row"},
    {2147483646.5, 2147483647, "largest int32 from a half"},
    {-2147483647.5, -2147483648, "smallest int32 from a half"},
};

void check_table() {
  for (const RoundCase& c : kCases) {
    SCOPED_TRACE(c.why);
    volatile double x = c.x;  // not folded at compile time in the default rounding mode
    EXPECT_EQ(nint(x), c.expected) << "x = " << c.x;
  }
}

TEST(Rounding, HalvesGoAwayFromZero) { check_table(); }

// The result must not depend on the floating-point rounding mode in force.
TEST(Rounding, IndependentOfTheRoundingMode) {
  struct RestoreMode {
    int saved = std::fegetround();
    ~RestoreMode() { std::fesetround(saved); }
  } restore;
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(std::fesetround(mode), 0);
    check_table();
  }
}

}  // namespace
}  // namespace zelk
