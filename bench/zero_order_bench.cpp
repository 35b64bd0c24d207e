// The node pool's alive marks (0/1, about 60% alive) ordered as the index heapsort orders them:
// indexi4 of the whole array beside heapsort_zero_order, which gives only the zeros' order, in
// the same run. Marks alive at random and alive in runs of neighbouring slots (as nodes are).
// Likewise the pool's names (426,589 slots, 20% to 60% of them empty, the others different
// names): indexi4 beside heapsort_zero_order_keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/heapsort.h"
#include "support/zero_order.h"

namespace {

using namespace zelk;

enum Layout { RANDOM = 0, RUNS = 1 };

std::vector<std::int32_t> make_marks(int n, int layout) {
  std::mt19937 gen(450000u + static_cast<unsigned>(n) + static_cast<unsigned>(layout));
  std::vector<std::int32_t> marks(n);
  if (layout == RANDOM) {
    for (auto& m : marks) m = gen() % 100 < 60 ? 1 : 0;
  } else {  // runs of 1 to 200 slots, 60% of them alive
    for (int k = 0; k < n;) {
      const int run = 1 + static_cast<int>(gen() % 200);
      const std::int32_t v = gen() % 100 < 60 ? 1 : 0;
      for (int e = std::min(n, k + run); k < e; ++k) marks[k] = v;
    }
  }
  return marks;
}

template <bool ZERO_ORDER>
void BM_Marks(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::int32_t> marks = make_marks(n, static_cast<int>(state.range(1)));
  std::vector<std::int32_t> index(n);
  IndexSortWork sort_work(n);
  ZeroOrderWork zero_work(n);
  for (auto _ : state) {
    if constexpr (ZERO_ORDER) {
      benchmark::DoNotOptimize(heapsort_zero_order(marks.data(), n, index.data(), zero_work));
    } else {
      indexi4(marks.data(), n, index.data(), sort_work);
    }
    benchmark::DoNotOptimize(index.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void marks_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "layout"})
      ->ArgsProduct({{450000, 2500000}, {RANDOM, RUNS}})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_Marks, false)->Name("BM_IndexI4Marks")->Apply(marks_args);
BENCHMARK_TEMPLATE(BM_Marks, true)->Name("BM_ZeroOrderMarks")->Apply(marks_args);

// Names of 426,589 slots, a given percentage empty (0), the others all different, in no order.
std::vector<std::int32_t> make_names(int n, int empty_percent) {
  std::mt19937 gen(426589u + static_cast<unsigned>(empty_percent));
  std::vector<std::int32_t> names(n);
  for (int k = 0; k < n; ++k) {
    // Different names: k spread over 1 .. 140,000,000 by a multiplier prime to the range.
    names[k] = gen() % 100 < static_cast<unsigned>(empty_percent)
                   ? 0
                   : 1 + static_cast<std::int32_t>((std::int64_t(k) * 2654435761ll) % 140000000ll);
  }
  return names;
}

template <bool ZERO_ORDER>
void BM_Names(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::int32_t> names = make_names(n, static_cast<int>(state.range(1)));
  std::vector<std::int32_t> index(n);
  IndexSortWork sort_work(n);
  ZeroOrderWork zero_work(n);
  for (auto _ : state) {
    if constexpr (ZERO_ORDER) {
      benchmark::DoNotOptimize(
          heapsort_zero_order_keys(names.data(), n, index.data(), 1, zero_work));
    } else {
      indexi4(names.data(), n, index.data(), sort_work);
    }
    benchmark::DoNotOptimize(index.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void names_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "empty"})->ArgsProduct({{426589}, {20, 60}})->Unit(benchmark::kMillisecond);
}
BENCHMARK_TEMPLATE(BM_Names, false)->Name("BM_IndexI4Names")->Apply(names_args);
BENCHMARK_TEMPLATE(BM_Names, true)->Name("BM_ZeroOrderNames")->Apply(names_args);

}  // namespace

BENCHMARK_MAIN();
