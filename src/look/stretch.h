// Stretch: grey levels for map values, as an astronomer looks at a sky. Between two robust
// percentiles of the shown values (LOOK__LOW_PERCENTILE, LOOK__HIGH_PERCENTILE) the grey rises
// as asinh, which shows faint smooth sky and bright structure at once, up to LOOK__GREY_AT_HIGH;
// values above the high percentile (cosmic-ray residue, stars) rise logarithmically from there to
// 255, which only the largest value reaches, so no outlier is clipped out of sight and the
// brightest bin stays the brightest pixel. Grey never falls as the value rises.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk {

inline constexpr double LOOK__LOW_PERCENTILE = 0.5;    // [%] of the shown values
inline constexpr double LOOK__HIGH_PERCENTILE = 99.5;  // [%]
// asinh softening, as a fraction of the range between the percentiles: smaller values lift
// the faint end more.
inline constexpr double LOOK__ASINH_SOFTENING = 0.1;
inline constexpr int LOOK__GREY_AT_HIGH = 230;

struct Stretch {
  double low = 0.0;   // value shown black
  double high = 1.0;  // value shown LOOK__GREY_AT_HIGH
  double top = 1.0;   // largest value, shown 255
};

// The stretch of `values` (the values to be shown, missing ones left out); the vector is
// reordered. No values give the stretch of a single 0.
Stretch stretch_of(std::vector<float>& values);

// Grey level 0 .. 255 of `value`.
std::uint8_t stretch_grey(const Stretch& s, double value);

}  // namespace zelk
