// Helpers shared by the sky tests: square pixels around a point, and pools made fresh per test.
#pragma once

#include <array>
#include <memory>

#include "sky/node_pool.h"

namespace zelk::test {

// A pixel centred at (ra, dec) [deg] with corners at +-half in RA and Dec, listed as
// (lo, lo), (lo, hi), (hi, hi), (hi, lo).
struct Pixel {
  std::array<double, 5> X;
  std::array<double, 5> Y;
};

inline Pixel square_pixel(double ra, double dec, double half) {
  return Pixel{{ra, ra - half, ra - half, ra + half, ra + half},
               {dec, dec - half, dec + half, dec + half, dec - half}};
}

// Name of the level-1 equatorial bin of column i, row j.
constexpr std::int32_t equ_name(std::int32_t L, std::int32_t i, std::int32_t j) {
  return (j - 1) * 3600 * L + i;
}

}  // namespace zelk::test
