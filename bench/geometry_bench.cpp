// Hot loops of the pointing chain: turning pixel directions by an attitude quaternion (directly,
// or through its matrix built once per frame), CCD pixel <-> polar, polar <-> camera direction,
// and one SGP4 propagation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ephem/element_file.h"
#include "ephem/sgp4.h"
#include "geometry/camera_geometry.h"
#include "geometry/quaternion.h"

namespace {

using namespace zelk;

constexpr int POINTS = 4096;

// A camera attitude quaternion of the kind the projection uses (not normalised).
constexpr quaternion ATTITUDE = {-0.4679608, -0.8482245, -0.0715532, -0.2375037};

struct Vec {
  double x, y, z;
};

// Unit vectors spread over the camera's field of view.
std::vector<Vec> directions() {
  std::vector<Vec> v(POINTS);
  for (int i = 0; i < POINTS; ++i) {
    const double a = (i % 64) * 0.015 - 0.48, b = (i / 64) * 0.0008 - 0.025;
    const double x = std::sin(a), y = std::sin(b);
    v[i] = {x, y, std::sqrt(1.0 - x * x - y * y)};
  }
  return v;
}

// Polar points (r, phi) over camera 1's field of view in mode 0.
std::vector<Vec> polar_points() {
  std::vector<Vec> v(POINTS);
  for (int i = 0; i < POINTS; ++i) v[i] = {-26.5 + (i / 64) * 0.75, -29.5 + (i % 64) * 0.93, 0};
  return v;
}

void BM_QuaternionRotateXyz(benchmark::State& state) {
  const std::vector<Vec> in = directions();
  std::vector<Vec> out(POINTS);
  for (auto _ : state) {
    for (int i = 0; i < POINTS; ++i) {
      double x = in[i].x, y = in[i].y, z = in[i].z;
      quaternion_rotate_xyz(ATTITUDE, x, y, z);
      out[i] = {x, y, z};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_QuaternionRotateXyz);

// The matrix built once per batch (once per frame in the projection), then one product per point.
void BM_QuaternionDcmThenRotate(benchmark::State& state) {
  const std::vector<Vec> in = directions();
  std::vector<Vec> out(POINTS);
  for (auto _ : state) {
    dcm m;
    quaternion_dcm(ATTITUDE, m);
    for (int i = 0; i < POINTS; ++i) {
      double x = in[i].x, y = in[i].y, z = in[i].z;
      dcm_rotate_xyz(m, x, y, z);
      out[i] = {x, y, z};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_QuaternionDcmThenRotate);

// Camera direction -> polar (dir 1), as the flush tests every node; range(0) is the camera.
void BM_ZelkAxisCamToPolar(benchmark::State& state) {
  const int icam = static_cast<int>(state.range(0));
  const std::vector<Vec> in = directions();
  std::vector<Vec> out(POINTS);
  for (auto _ : state) {
    for (int i = 0; i < POINTS; ++i) {
      double x = in[i].x, y = in[i].y, z = in[i].z, r, phi, pc, tc;
      zelk_axis_cam(1, icam, 0, r, phi, x, y, z, pc, tc);
      out[i] = {r, phi, 0.0};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ZelkAxisCamToPolar)->Arg(1)->Arg(3);

// Polar -> camera direction (dir 0), as the field-of-view table is built.
void BM_ZelkAxisCamToDirection(benchmark::State& state) {
  const int icam = static_cast<int>(state.range(0));
  const std::vector<Vec> in = polar_points();
  std::vector<Vec> out(POINTS);
  for (auto _ : state) {
    for (int i = 0; i < POINTS; ++i) {
      double r = in[i].x, phi = in[i].y, x, y, z, pc, tc;
      zelk_axis_cam(0, icam, 0, r, phi, x, y, z, pc, tc);
      out[i] = {x, y, z};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ZelkAxisCamToDirection)->Arg(1)->Arg(3);

// CCD pixel -> polar (id 0) over the pixels of a frame row block; range(0) is the mode.
void BM_ZelkAxisCcdToPolar(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  std::vector<Vec> out(POINTS);
  for (auto _ : state) {
    for (int i = 0; i < POINTS; ++i) {
      double x = 1 + i % 318, y = 1 + i / 318, r, phi, rr;
      zelk_axis_ccd(0, 1, mode, x, y, r, phi, rr);
      out[i] = {r, phi, rr};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ZelkAxisCcdToPolar)->Arg(0)->Arg(2);

// Polar -> CCD pixel (id 1).
void BM_ZelkAxisCcdToPixel(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const std::vector<Vec> in = polar_points();
  std::vector<Vec> out(POINTS);
  for (auto _ : state) {
    for (int i = 0; i < POINTS; ++i) {
      double x, y, r = in[i].x, phi = in[i].y, rr;
      zelk_axis_ccd(1, 1, mode, x, y, r, phi, rr);
      out[i] = {x, y, rr};
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}
BENCHMARK(BM_ZelkAxisCcdToPixel)->Arg(0)->Arg(2);

// One SGP4 call on a sun-synchronous set near 840 km: propagation only (range(0) = 0), or
// initialisation from the elements plus propagation (range(0) = 1, a newly chosen set).
void BM_Sgp4d(benchmark::State& state) {
  const bool init = state.range(0) != 0;
  Sgp4 sgp;
  tle_decode(tle_set("1 61574U 03001A   03001.50000000  .00000012  00000-0  12345-4 0  9998",
                     "2 61574  98.7205 123.4567 0011234  87.6543 272.5432 14.20512345 12340"),
             sgp.e1);
  int iflag = 1;
  sgp.sgp4d(iflag, 0.0);
  double tsince = -4320.0;
  for (auto _ : state) {
    if (init) iflag = 1;
    sgp.sgp4d(iflag, tsince);
    benchmark::DoNotOptimize(sgp.e1.X);
    tsince += 0.37;
    if (tsince > 4320.0) tsince = -4320.0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sgp4d)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
