// Gap fill of the camera-2 low-resolution maps at the end of an orbit: eight 720 x 360 maps of
// 0.5 degree, cell-centred, W = 0.5 degree, kind 2, with the period and the pixel-count weight
// grid set before every map but the first. One orbit's coverage is a band of about 60 degrees
// along the orbit's great circle (inclination 98 degrees, so it crosses both polar caps), with
// scattered missing bins inside it and thin bins towards its edges.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "grid/sphere_fill.h"
#include "support/messages.h"
#include "support/missing_values.h"

namespace {

constexpr int NLNG = 720, NLAT = 360, MAPS = 8;

struct Orbit {
  std::vector<float> maps[MAPS];
  std::vector<float> counts;
};

Orbit make_orbit() {
  Orbit o;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u01(0.0f, 1.0f);
  const double deg = M_PI / 180.0;
  const double inc = 98.0 * deg;
  const double nx = std::sin(inc), nz = std::cos(inc);  // orbit normal
  o.counts.assign(NLNG * NLAT, 0.0f);
  for (auto& m : o.maps) m.assign(NLNG * NLAT, zelk::badr4());
  for (int j = 1; j <= NLAT; ++j) {
    double lat = (-90.0 + (j - 0.5) * 0.5) * deg;
    for (int i = 1; i <= NLNG; ++i) {
      double lng = (i - 1) * 0.5 * deg;
      double px = std::cos(lat) * std::cos(lng), pz = std::sin(lat);
      double off = std::fabs(nx * px + nz * pz);  // sine of the distance from the orbit circle
      if (off > std::sin(30.0 * deg)) continue;
      if (u01(rng) < 0.05f) continue;  // scattered gaps
      std::size_t b = (i - 1) + NLNG * (j - 1);
      float edge = static_cast<float>(1.0 - off / std::sin(30.0 * deg));
      o.counts[b] = std::floor(1.0f + 20.0f * edge * u01(rng));
      for (int k = 0; k < MAPS; ++k) {
        // Map 2 holds angles in -180 .. 180, the others smooth quantities.
        o.maps[k][b] = k == 1 ? static_cast<float>(std::remainder(lng / deg * 3.0, 360.0))
                              : static_cast<float>(k + std::sin(lat * 3) + 0.1 * u01(rng));
      }
    }
  }
  return o;
}

void BM_Camera2LowResolutionFill(benchmark::State& state) {
  static const Orbit orbit = make_orbit();
  auto sphere = std::make_unique<zelk::GridSphere>();
  std::vector<float> work[MAPS];
  std::string sink;
  zelk::say_capture(&sink);
  long long missing = 0;
  for (int k = 0; k < MAPS; ++k)
    for (float v : orbit.maps[k]) missing += zelk::isbadr4(v) ? 1 : 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < MAPS; ++k) work[k] = orbit.maps[k];
    state.ResumeTiming();
    for (int k = 0; k < MAPS; ++k) {
      if (k > 0) {
        if (k == 1) sphere->gridsphererange(-180.0f, 180.0f);
        else sphere->gridsphererange(0.0f, 0.0f);
        sphere->gridsphereweight(NLNG, NLAT, 1, orbit.counts, 3.0f);
      }
      sphere->gridsphere2d(1.0f, NLNG, NLAT, 1, work[k], 0.5f, 12, 0.0f, 0.0f);
    }
    benchmark::DoNotOptimize(work[MAPS - 1].data());
    sink.clear();
  }
  zelk::say_capture(nullptr);
  state.counters["missing_fraction"] = double(missing) / (double(MAPS) * NLNG * NLAT);
}
BENCHMARK(BM_Camera2LowResolutionFill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
