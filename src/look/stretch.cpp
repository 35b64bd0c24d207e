/*
 * Turns map values into grey levels and puts that mapping into words. stretch_of reduces the
 * values to a Stretch; stretch_grey applies it to one value at a time and stretch_text describes
 * it, so greys and legend follow the same numbers. The discrete flag stored there picks the branch
 * in both.
 */
#include "look/stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelk {
namespace {

// Value at `percent` of the ordered values (the element at the truncated rank).
double percentile(std::vector<float>& v, double percent) {
  // v must not be empty, as size() - 1 would wrap; stretch_of returns before that can happen. With
  // 200 values the 99.5% rank is 198.005, so index 198 is taken.
  const std::size_t k = std::size_t(percent / 100.0 * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

}  // namespace

Stretch stretch_of(std::vector<float>& values, bool discrete) {
  Stretch s;
  s.discrete = discrete;
  if (values.empty()) {
    s.low = s.high = s.top = 0.0;
    return s;
  }
  // Both iterators are read before percentile reorders the vector under them.
  const auto [smallest, largest] = std::minmax_element(values.begin(), values.end());
  s.top = *largest;
  if (discrete) {
    s.low = std::round(double(*smallest));
    s.top = std::round(s.top);
    s.high = percentile(values, LOOK__HIGH_PERCENTILE);
    return s;
  }
  s.low = percentile(values, LOOK__LOW_PERCENTILE);
  s.high = percentile(values, LOOK__HIGH_PERCENTILE);
  return s;
}

std::uint8_t stretch_grey(const Stretch& s, double value) {
  if (s.discrete) {
    if (!(s.top > s.low)) return LOOK__DISCRETE_SINGLE_GREY;
    const double v = std::clamp(std::round(value), s.low, s.top);
    const double t = (v - s.low) / (s.top - s.low);
    return std::uint8_t(
        std::lround(LOOK__DISCRETE_LOWEST_GREY + t * (255 - LOOK__DISCRETE_LOWEST_GREY)));
  }
  // NaN fails this comparison too and comes out black.
  if (!(value > s.low)) return 0;
  if (value <= s.high) {
    // high > low here, since low < value <= high.
    const double t = (value - s.low) / (s.high - s.low);
    // A tenth of the way up gives asinh(1) / asinh(10) = 0.294, so grey 68, where a linear scale
    // would give 23.
    const double a = std::asinh(t / LOOK__ASINH_SOFTENING) / std::asinh(1.0 / LOOK__ASINH_SOFTENING);
    return std::uint8_t(std::lround(a * LOOK__GREY_AT_HIGH));
  }
  if (value >= s.top) return 255;
  // Above the high percentile: the excess over it, on a log scale up to the largest value.
  const double e = (value - s.high) / (s.top - s.high);
  // Runs from 231 for e near 0 towards 255 for e near 1; the cap at 254 keeps 255 for top.
  const double g = LOOK__GREY_AT_HIGH + 1 + (254 - LOOK__GREY_AT_HIGH) * std::log1p(9.0 * e) / std::log(10.0);
  return std::uint8_t(std::min(254L, std::lround(g)));
}

std::string value_text(double value, int digits) {
  if (value == 0.0) return "0";  // not "-0"
  char text[48];
  std::snprintf(text, sizeof text, "%.*G", digits, value);
  return text;
}

std::string stretch_text(const Stretch& s) {
  if (s.discrete) {
    if (!(s.top > s.low)) return "ONE VALUE: " + value_text(s.low, 10);
    return "DISCRETE SCALE: ONE GREY PER VALUE FROM " + value_text(s.low, 10) + " TO " +
           value_text(s.top, 10);
  }
  char percent[64];
  std::snprintf(percent, sizeof percent, "%g%% TO %g%% POINTS", LOOK__LOW_PERCENTILE,
                LOOK__HIGH_PERCENTILE);
  std::string text = "ASINH STRETCH BETWEEN THE " + std::string(percent) + " (" +
                     value_text(s.low) + " TO " + value_text(s.high) + ")";
  if (s.top > s.high) text += ", LOG ABOVE UP TO THE LARGEST VALUE " + value_text(s.top);
  return text;
}

}  // namespace zelk
