// Footprints per second and bins per footprint of mode-2 pixels (about 0.2 x 0.22 degrees,
// slightly turned) at levels 1, 3 and 5, at Dec -30 .. +30 and in the polar caps (62 .. 88).
// Beyond Dec +-30 a level-5 mode-2 pixel can cover more than the 200 bins a pixel may vote for
// (equatorial bins shrink with cos Dec); mode 2 runs at level 3 by default.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "sky/node_pool.h"
#include "sky/pixel_footprint.h"

namespace {

struct Quad {
  double X[5], Y[5];
};

std::vector<Quad> mode2_pixels(double dec_lo, double dec_hi) {
  std::vector<Quad> out;
  std::uint32_t s = 7;
  auto rnd = [&s] {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) / double(1 << 24);
  };
  for (int k = 0; k < 4096; ++k) {
    const double ra = 360.0 * rnd();
    const double dec = dec_lo + (dec_hi - dec_lo) * rnd();
    const double a = 0.1, b = 0.11, t = 0.3;  // half sizes [deg] and turn [rad]
    const double c = std::cos(dec * M_PI / 180.0);
    Quad q;
    q.X[0] = ra;
    q.Y[0] = dec;
    const double du[4] = {-a, -a, a, a}, dv[4] = {-b, b, b, -b};
    for (int m = 0; m < 4; ++m) {
      const double x = du[m] * std::cos(t) - dv[m] * std::sin(t);
      const double y = du[m] * std::sin(t) + dv[m] * std::cos(t);
      q.X[m + 1] = std::fmod(ra + x / c + 360.0, 360.0);
      q.Y[m + 1] = dec + y;
    }
    out.push_back(q);
  }
  return out;
}

void BM_Footprint(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto pixels = state.range(1) == 0 ? mode2_pixels(-30.0, 30.0) : mode2_pixels(62.0, 88.0);
  std::int32_t list[zelk::QORM__FOOTPRINT];
  std::size_t k = 0;
  std::int64_t bins = 0;
  for (auto _ : state) {
    const Quad& q = pixels[k++ % pixels.size()];
    bins += zelk::zelk_qorm_pixel(level, q.X, q.Y, zelk::QORM__FOOTPRINT, list);
    benchmark::DoNotOptimize(list[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bins_per_footprint"] = double(bins) / double(state.iterations());
}
// Arguments: level, region (0 equatorial band, 1 polar caps).
BENCHMARK(BM_Footprint)->ArgsProduct({{1, 3, 5}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
