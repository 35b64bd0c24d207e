// Index heapsorts as the node pool and the vote combination use them: indexi4 of 300,000 and
// 2,500,000 32-bit keys (random names, names mostly in order with a few changed as between two
// frames, many equal keys, and the 0/1 alive flags), and indexr4 of the 20 to 200 votes of one
// node.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/heapsort.h"

namespace {

using namespace zelk;

enum Kind { RANDOM = 0, MOSTLY_SORTED = 1, FEW_VALUES = 2, ALIVE_FLAGS = 3 };

std::vector<std::int32_t> make_keys(int n, int kind) {
  std::mt19937 gen(20240601u + static_cast<unsigned>(n) + static_cast<unsigned>(kind));
  std::vector<std::int32_t> a(n);
  switch (kind) {
    case RANDOM:
      for (auto& v : a) v = static_cast<std::int32_t>(gen() >> 1);
      break;
    case MOSTLY_SORTED: {
      // Ascending names with gaps, free slots (0) here and there, and 1% of the slots changed.
      std::int32_t name = 1000;
      for (auto& v : a) v = (name += 1 + static_cast<std::int32_t>(gen() % 4));
      for (int k = 0; k < n / 100; ++k) {
        const int at = static_cast<int>(gen() % static_cast<unsigned>(n));
        a[at] = gen() % 4 == 0 ? 0 : static_cast<std::int32_t>(gen() % static_cast<unsigned>(name));
      }
      break;
    }
    case FEW_VALUES:
      for (auto& v : a) v = static_cast<std::int32_t>(gen() % 100);
      break;
    case ALIVE_FLAGS:
      for (auto& v : a) v = gen() % 8 == 0 ? 0 : 1;
      break;
  }
  return a;
}

void BM_IndexI4(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::int32_t> a = make_keys(n, static_cast<int>(state.range(1)));
  std::vector<std::int32_t> index(n);
  index_sort_reserve(n);
  for (auto _ : state) {
    indexi4(a.data(), n, index.data());
    benchmark::DoNotOptimize(index.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IndexI4)
    ->ArgNames({"n", "kind"})
    ->ArgsProduct({{300000, 2500000}, {RANDOM, MOSTLY_SORTED, FEW_VALUES, ALIVE_FLAGS}})
    ->Unit(benchmark::kMillisecond);

// Many nodes' votes, each sorted on its own, as in the combination of one map.
void BM_IndexR4Small(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr int NODES = 1000;
  std::mt19937 gen(777u + static_cast<unsigned>(n));
  std::vector<float> a(static_cast<std::size_t>(n) * NODES);
  // Pixel values with repeats (quantised) so that equal keys occur.
  for (auto& v : a) v = 100.0f + 0.25f * static_cast<float>(gen() % 200);
  std::vector<std::int32_t> index(n);
  for (auto _ : state) {
    for (int node = 0; node < NODES; ++node) {
      indexr4(a.data() + static_cast<std::size_t>(node) * n, n, index.data());
      benchmark::DoNotOptimize(index.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES * n);
}
BENCHMARK(BM_IndexR4Small)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
