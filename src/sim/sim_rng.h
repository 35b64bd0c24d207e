// The synthetic database's random numbers: a fixed engine (mt19937_64) with our own
// conversions, so that the same seed gives the same values with every standard library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace zelk {

class SimRng {
 public:
  explicit SimRng(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, 1), 53 bits.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  // Standard normal (Box-Muller, the second value kept for the next call).
  double normal() {
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    const double u1 = 1.0 - uniform();  // (0, 1]
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double a = 2.0 * M_PI * u2;
    spare_ = r * std::sin(a);
    have_spare_ = true;
    return r * std::cos(a);
  }
  // Poisson count (Knuth); the mean is held at 50 at most.
  int poisson(double mean) {
    if (mean <= 0.0) return 0;
    const double limit = std::exp(-std::min(mean, 50.0));
    int k = 0;
    double p = 1.0;
    do {
      ++k;
      p *= uniform();
    } while (p > limit);
    return k - 1;
  }
  // Uniform integer in [0, n).
  long below(long n) { return std::min(n - 1, static_cast<long>(uniform() * double(n))); }

 private:
  std::mt19937_64 engine_;
  bool have_spare_ = false;
  double spare_ = 0.0;
};

}  // namespace zelk
