// Stretch: grey levels for map values, as an astronomer looks at a sky. Between two robust
// percentiles of the shown values (LOOK__LOW_PERCENTILE, LOOK__HIGH_PERCENTILE) the grey rises
// as asinh, which shows faint smooth sky and bright structure at once, up to LOOK__GREY_AT_HIGH;
// values above the high percentile (cosmic-ray residue, stars) rise logarithmically from there to
// 255, which only the largest value reaches, so no outlier is clipped out of sight and the
// brightest bin stays the brightest pixel. Grey never falls as the value rises.
// Integer maps (counts, bad pixels) take a discrete scale instead: one grey per whole value,
// evenly from LOOK__DISCRETE_LOWEST_GREY for the smallest value to 255 for the largest, so that
// any two distinct values show two greys however the values are spread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

inline constexpr double LOOK__LOW_PERCENTILE = 0.5;    // [%] of the shown values
inline constexpr double LOOK__HIGH_PERCENTILE = 99.5;  // [%]
// asinh softening, as a fraction of the range between the percentiles: smaller values lift
// the faint end more.
inline constexpr double LOOK__ASINH_SOFTENING = 0.1;
inline constexpr int LOOK__GREY_AT_HIGH = 230;
// The grey of the smallest value of a discrete scale: darker than any other value, yet apart
// from the picture's background and the missing colour. A scale of one value shows it in
// LOOK__DISCRETE_SINGLE_GREY.
inline constexpr int LOOK__DISCRETE_LOWEST_GREY = 64;
inline constexpr int LOOK__DISCRETE_SINGLE_GREY = 160;

struct Stretch {
  bool discrete = false;  // a discrete scale from low (the smallest value) to top
  double low = 0.0;   // value shown black (discrete: the smallest, LOOK__DISCRETE_LOWEST_GREY)
  double high = 1.0;  // value shown LOOK__GREY_AT_HIGH (discrete: the high percentile, which
                      // only decides where a panel pixel shows its largest bin)
  double top = 1.0;   // largest value, shown 255
};

// The stretch of `values` (the values to be shown, missing ones left out); the vector is
// reordered. No values give the stretch of a single 0. `discrete` asks for the discrete scale
// of an integer map.
Stretch stretch_of(std::vector<float>& values, bool discrete = false);

// Grey level 0 .. 255 of `value` (discrete scales: of the nearest whole value).
std::uint8_t stretch_grey(const Stretch& s, double value);

// How `s` maps values to greys, in words, for the line under a colour bar.
std::string stretch_text(const Stretch& s);

// `value` in at most `digits` significant digits, without trailing zeros ("1.5E+04" style for
// large or small magnitudes).
std::string value_text(double value, int digits = 4);

}  // namespace zelk
