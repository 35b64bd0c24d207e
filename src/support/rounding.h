// Rounding to the nearest integer, the one rule every bin index, pixel position and header count
// of the program is rounded by.
//
// nint rounds halves away from zero (2.5 -> 3, -2.5 -> -3), independent of the floating-point
// rounding mode. REQUIRES: the rounded value fits a 32-bit integer.
#pragma once

#include <cmath>
#include <cstdint>

namespace zelk {

// Nearest integer to `x`, halves away from zero.
inline std::int32_t nint(double x) { return static_cast<std::int32_t>(std::lround(x)); }

}  // namespace zelk
