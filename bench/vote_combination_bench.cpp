// Nodes combined per second with 20 to 200 votes each (a few glitches and flagged votes), and
// the per-frame flush plus sort of a pool of 300,000 live nodes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sky/map_state.h"
#include "sky/node_flush.h"
#include "sky/node_pool.h"
#include "sky/vote_combination.h"

namespace {

using namespace zelk;

void BM_Combine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int type = static_cast<int>(state.range(1));
  std::vector<float> v(n);
  std::vector<std::int8_t> f(n);
  std::vector<std::int32_t> pos(n), badpix(QORM__FRAME_PIXELS, 0);
  std::uint32_t s = 11;
  for (int i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    v[i] = 200.0f + float((s >> 8) % 1000) * 0.05f;
    f[i] = (i % 17 == 0) ? 2 : 0;
    pos[i] = 1 + int((s >> 4) % 80000);
  }
  v[n / 3] = 5000.0f;  // a cosmic ray
  v[n / 2] = 10.0f;    // a low vote, flagged below
  f[n / 2] = 2;
  float value, fraction;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zelk_qorm_combine(type, false, 2, n, v.data(), f.data(), pos.data(),
                                               value, fraction, badpix.data()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Combine)->ArgsProduct({{20, 50, 100, 200}, {0, 1}});

// 300,000 nodes at level 3 with 20 votes each.
std::unique_ptr<NodePool> make_pool() {
  auto pool = std::make_unique<NodePool>();
  for (int pass = 0; pass < 20; ++pass) {
    for (std::int32_t i = 0; i < 300000; ++i) {
      const double ra = ((i % 3000) + 0.5) / 30.0, dec = ((i / 3000) + 0.5) / 30.0;
      const double X[5] = {ra, ra - 0.01, ra - 0.01, ra + 0.01, ra + 0.01};
      const double Y[5] = {dec, dec - 0.01, dec + 0.01, dec + 0.01, dec - 0.01};
      zelk_qorm_fill(*pool, {2, 3}, X, Y, NodeVote{100.0f + pass, 1 + i % 70000, 0});
    }
    zelk_qorm_sort(*pool, 2);
  }
  return pool;
}

// The geometry's full cost, answered "in view" so that the pool stays as it is.
double in_view(const double* q, std::int32_t icam, std::int32_t mode, double x, double y,
               double z) {
  benchmark::DoNotOptimize(zelk_qorm_node_radius(q, icam, mode, x, y, z));
  return 3.0;
}

// One frame's housekeeping: flush (alive share given in percent) then sort.
void BM_FrameFlushSort(benchmark::State& state) {
  static std::unique_ptr<NodePool> pool = make_pool();
  auto map = std::make_unique<MapArrays>();
  const int alive_percent = static_cast<int>(state.range(0));
  const double q[4] = {0.1, 0.2, 0.3, 0.927};
  const std::int32_t n = pool->counters()[NN_SLOTS];
  for (auto _ : state) {
    state.PauseTiming();
    for (std::int32_t k = 1; k <= n; ++k) pool->test_set_alive(k, (k * 37 % 100) < alive_percent);
    state.ResumeTiming();
    zelk_qorm_flush(*pool, *map, {0, false, 2, 3, 2, 2}, {q, 25.0f, in_view});
    zelk_qorm_sort(*pool, 2);
  }
  state.counters["nodes"] = n;
}
BENCHMARK(BM_FrameFlushSort)->Arg(0)->Arg(90)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
