// Votes stored per second by zelk_qorm_fill in steady state: a pool of about 300,000 live level-3
// nodes (a 100 x 3.4 degree field), swept by frames of mode-2 pixels (about 0.2 degrees, about 38
// bins each) that move by a fraction of a bin between frames, with the per-frame sort.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "sky/node_pool.h"

namespace {

using namespace zelk;

constexpr int NCOL = 500, NROW = 17;  // pixels of one frame (100 x 3.4 degrees)
constexpr double STEP = 0.2;          // pixel pitch [deg]

void sweep(NodePool& pool, double shift) {
  for (int j = 0; j < NROW; ++j) {
    for (int i = 0; i < NCOL; ++i) {
      const double ra = 0.5 + i * STEP + shift, dec = -5.0 + j * STEP + 0.37 * shift;
      const double h = STEP / 2;
      const double X[5] = {ra, ra - h, ra - h, ra + h, ra + h};
      const double Y[5] = {dec, dec - h, dec + h, dec + h, dec - h};
      const NodeVote vote{100.0f + float(i % 7), 1 + j * NCOL + i, 0};
      zelk_qorm_fill(pool, {2, 3}, X, Y, vote);
    }
  }
}

void BM_FillSteadyState(benchmark::State& state) {
  auto pool = std::make_unique<NodePool>();
  sweep(*pool, 0.0);
  zelk_qorm_sort(*pool, 2);
  int frame = 0;
  std::int64_t votes = 0;
  for (auto _ : state) {
    // Keep every node well below its vote capacity: start afresh every 60 frames (a new pool of
    // one vote a node, as at the start).
    if (frame % 60 == 59) {
      state.PauseTiming();
      pool = std::make_unique<NodePool>();
      sweep(*pool, 0.0);
      zelk_qorm_sort(*pool, 2);
      state.ResumeTiming();
    }
    zelk_qorm_save(*pool);
    sweep(*pool, 0.011 * (frame % 3));
    votes += pool->frame_votes();
    state.PauseTiming();
    zelk_qorm_sort(*pool, 2);
    state.ResumeTiming();
    ++frame;
  }
  state.counters["live_nodes"] = pool->counters()[NN_NODES];
  state.counters["votes_per_s"] = benchmark::Counter(double(votes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillSteadyState)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
