// The combination of one bin's values across maps, as pure functions over a caller's work
// space (nothing is allocated per bin). Values arrive as floats and all arithmetic is in double
// precision; the caller stores the results as float.
//
// Rules, for the n >= 1 contributing values v sorted ascending:
//   median   v[(n-1)/2] for odd n; (a + b) / 2 of the two middle values for even n.
//   scatter  1.4826 x the median (same rule) of |v - median|; 0 for one value.
//   mean     the sum in ascending order of value, divided by n.
//   clipped  the mean (same summation) of the v with |v - median| <= K x scatter, the scatter
//            unrounded; none kept gives no value.
// Summing in ascending order makes every result independent of the order of the maps.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace zelk {

enum class Combination { median, mean, clipped };

// "median", "mean", "clipped".
std::string_view combination_name(Combination c);
// The combination of a name; false when it is none of them.
bool combination_of(std::string_view name, Combination& c);

// The consistency factor that turns a median absolute deviation into a Gaussian sigma.
inline constexpr double MOSAIC__MAD_SCALE = 1.4826;

// Median of `sorted` (ascending, n >= 1).
double median_of_sorted(const double* sorted, std::size_t n);

struct BinCombination {
  bool has_value = false;  // false: clipping kept no value (or there were none)
  double value = 0.0;
  double scatter = 0.0;
};

// Work space for up to `capacity` values per bin.
class BinCombiner {
 public:
  explicit BinCombiner(std::size_t capacity) : sorted_(capacity), deviations_(capacity) {}

  // Combines the n values v[0 .. n-1] (any order, n <= capacity). n = 0 gives no value.
  BinCombination combine(Combination c, double clip_k, const float* v, std::size_t n);

  // The median of the n values v[0 .. n-1] (n >= 1, n <= capacity).
  double median(const float* v, std::size_t n);

 private:
  void sort_values(const float* v, std::size_t n);
  std::vector<double> sorted_;
  std::vector<double> deviations_;
};

}  // namespace zelk
