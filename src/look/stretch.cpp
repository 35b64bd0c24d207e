#include "look/stretch.h"

#include <algorithm>
#include <cmath>

namespace zelk {
namespace {

// Value at `percent` of the ordered values (the element at the truncated rank).
double percentile(std::vector<float>& v, double percent) {
  const std::size_t k = std::size_t(percent / 100.0 * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

}  // namespace

Stretch stretch_of(std::vector<float>& values) {
  Stretch s;
  if (values.empty()) {
    s.low = s.high = s.top = 0.0;
    return s;
  }
  s.top = *std::max_element(values.begin(), values.end());
  s.low = percentile(values, LOOK__LOW_PERCENTILE);
  s.high = percentile(values, LOOK__HIGH_PERCENTILE);
  return s;
}

std::uint8_t stretch_grey(const Stretch& s, double value) {
  if (!(value > s.low)) return 0;
  if (value <= s.high) {
    // high > low here, since low < value <= high.
    const double t = (value - s.low) / (s.high - s.low);
    const double a = std::asinh(t / LOOK__ASINH_SOFTENING) / std::asinh(1.0 / LOOK__ASINH_SOFTENING);
    return std::uint8_t(std::lround(a * LOOK__GREY_AT_HIGH));
  }
  if (value >= s.top) return 255;
  // Above the high percentile: the excess over it, on a log scale up to the largest value.
  const double e = (value - s.high) / (s.top - s.high);
  const double g = LOOK__GREY_AT_HIGH + 1 + (254 - LOOK__GREY_AT_HIGH) * std::log1p(9.0 * e) / std::log(10.0);
  return std::uint8_t(std::min(254L, std::lround(g)));
}

}  // namespace zelk
