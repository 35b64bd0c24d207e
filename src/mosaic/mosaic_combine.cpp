#include "mosaic/mosaic_combine.h"

#include <algorithm>
#include <cmath>

namespace zelk {

std::string_view combination_name(Combination c) {
  switch (c) {
    case Combination::mean:
      return "mean";
    case Combination::clipped:
      return "clipped";
    case Combination::median:
      break;
  }
  return "median";
}

bool combination_of(std::string_view name, Combination& c) {
  for (Combination k : {Combination::median, Combination::mean, Combination::clipped}) {
    if (name == combination_name(k)) {
      c = k;
      return true;
    }
  }
  return false;
}

double median_of_sorted(const double* sorted, std::size_t n) {
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

namespace {

// The median of x[0 .. n-1] (n >= 1), the same number median_of_sorted gives on them sorted:
// the selection puts the element of rank n / 2 in its place with none greater before it, so the
// one of rank n / 2 - 1 is the greatest of those before it. Reorders x.
double select_median(double* x, std::size_t n) {
  const std::size_t h = n / 2;
  std::nth_element(x, x + h, x + n);
  if (n % 2 == 1) return x[h];
  return (*std::max_element(x, x + h) + x[h]) / 2.0;
}

}  // namespace

void BinCombiner::sort_values(const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sorted_[i] = double(v[i]);
  // Small counts (the usual case) sort faster by insertion than by std::sort's set-up.
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i) {
      const double x = sorted_[i];
      std::size_t j = i;
      for (; j > 0 && sorted_[j - 1] > x; --j) sorted_[j] = sorted_[j - 1];
      sorted_[j] = x;
    }
  } else {
    std::sort(sorted_.begin(), sorted_.begin() + std::ptrdiff_t(n));
  }
}

double BinCombiner::median(const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sorted_[i] = double(v[i]);
  return select_median(sorted_.data(), n);
}

BinCombination BinCombiner::combine(Combination c, double clip_k, const float* v,
                                    std::size_t n) {
  BinCombination r;
  if (n == 0) return r;
  if (c == Combination::median) {
    // Neither needs the values in order: two selections instead of two sorts.
    double* x = sorted_.data();
    for (std::size_t i = 0; i < n; ++i) x[i] = double(v[i]);
    const double med = select_median(x, n);
    if (n > 1) {
      double* d = deviations_.data();
      for (std::size_t i = 0; i < n; ++i) d[i] = std::fabs(x[i] - med);
      r.scatter = MOSAIC__MAD_SCALE * select_median(d, n);
    }
    r.has_value = true;
    r.value = med;
    return r;
  }
  sort_values(v, n);
  const double* s = sorted_.data();
  const double med = median_of_sorted(s, n);
  if (n > 1) {
    for (std::size_t i = 0; i < n; ++i) deviations_[i] = std::fabs(s[i] - med);
    std::sort(deviations_.begin(), deviations_.begin() + std::ptrdiff_t(n));
    r.scatter = MOSAIC__MAD_SCALE * median_of_sorted(deviations_.data(), n);
  }
  switch (c) {
    case Combination::median:
      r.has_value = true;
      r.value = med;
      break;
    case Combination::mean: {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += s[i];
      r.has_value = true;
      r.value = sum / double(n);
      break;
    }
    case Combination::clipped: {
      const double limit = clip_k * r.scatter;
      double sum = 0.0;
      std::size_t kept = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (std::fabs(s[i] - med) <= limit) {
          sum += s[i];
          ++kept;
        }
      }
      r.has_value = kept > 0;
      if (kept > 0) r.value = sum / double(kept);
      break;
    }
  }
  return r;
}

}  // namespace zelk
