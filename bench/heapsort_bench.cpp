// Index heapsorts as the node pool and the vote combination use them: indexi4 of 300,000 and
// 2,500,000 32-bit keys (random names, names mostly in order with a few changed as between two
// frames, many equal keys, and the 0/1 alive flags), indexi4 of 450,000 keys shaped like the node
// pool's names (a third free slots, names repeated), and indexr4 / indexr4_short of the 4 to 200
// votes of one node (the ranking of distinct keys also in each instruction set's version).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/heapsort.h"

namespace {

using namespace zelk;

enum Kind { RANDOM = 0, MOSTLY_SORTED = 1, FEW_VALUES = 2, ALIVE_FLAGS = 3, POOL_NAMES = 4 };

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
    case POOL_NAMES: {
      // A third free slots (0), the rest names in 1 .. 3,000,000 in no order, about a fifth of
      // the names held by two or more slots.
      std::vector<std::int32_t> named;
      named.reserve(a.size());
      for (auto& v : a) {
        if (gen() % 3 == 0) {
          v = 0;
        } else if (!named.empty() && gen() % 8 == 0) {
          v = named[gen() % named.size()];
        } else {
          v = 1 + static_cast<std::int32_t>(gen() % 3000000u);
          named.push_back(v);
        }
      }
      break;
    }
  }
  return a;
}

void BM_IndexI4(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::int32_t> a = make_keys(n, static_cast<int>(state.range(1)));
  std::vector<std::int32_t> index(n);
  IndexSortWork sort_work(n);
  for (auto _ : state) {
    indexi4(a.data(), n, index.data(), sort_work);
    benchmark::DoNotOptimize(index.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_IndexI4)
    ->ArgNames({"n", "kind"})
    ->ArgsProduct({{300000, 2500000}, {RANDOM, MOSTLY_SORTED, FEW_VALUES, ALIVE_FLAGS}})
    ->Args({450000, POOL_NAMES})
    ->Unit(benchmark::kMillisecond);

// Many nodes' votes, each sorted on its own, as in the combination of one map: the n votes of
// node k are a[k n .. k n + n - 1].
constexpr int NODES = 1000;

template <void (*SORT)(const float*, int, std::int32_t*)>
void sort_votes(benchmark::State& state, const std::vector<float>& a, int n) {
  std::vector<std::int32_t> index(n);
  for (auto _ : state) {
    for (int node = 0; node < NODES; ++node) {
      SORT(a.data() + static_cast<std::size_t>(node) * n, n, index.data());
      benchmark::DoNotOptimize(index.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES * n);
}

// The index heapsort in a work space kept from node to node, as a caller keeps its own.
IndexSortWork vote_sort_work;
void indexr4_kept(const float* a, int n, std::int32_t* index) {
  indexr4(a, n, index, vote_sort_work);
}

void BM_IndexR4Small(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(777u + static_cast<unsigned>(n));
  std::vector<float> a(static_cast<std::size_t>(n) * NODES);
  // Pixel values with repeats (quantised) so that equal keys occur.
  for (auto& v : a) v = 100.0f + 0.25f * static_cast<float>(gen() % 200);
  sort_votes<indexr4_kept>(state, a, n);
}
BENCHMARK(BM_IndexR4Small)->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

// One node's votes through the short sort: distinct keys (random floats) take the quick path,
// quantised pixel values (200 levels) go on to the heapsort when two are equal, and so do nearly
// all arrays of values with only 10 levels.
enum VoteKind { DISTINCT = 0, QUANTISED = 1, FEW_LEVELS = 2 };

void BM_IndexR4Short(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 gen(919u + static_cast<unsigned>(n));
  std::uniform_real_distribution<float> value(-50.0f, 500.0f);
  std::vector<float> a(static_cast<std::size_t>(n) * NODES);
  const unsigned levels = state.range(1) == QUANTISED ? 200 : 10;
  for (auto& v : a) {
    v = state.range(1) == DISTINCT ? value(gen) : 100.0f + 0.25f * static_cast<float>(gen() % levels);
  }
  sort_votes<indexr4_short>(state, a, n);
}
BENCHMARK(BM_IndexR4Short)
    ->ArgNames({"n", "kind"})
    ->ArgsProduct({{4, 8, 16, 30, 100}, {DISTINCT, QUANTISED, FEW_LEVELS}})
    ->Unit(benchmark::kMicrosecond);

// The ranking of distinct keys compiled for each instruction set (0 plain, 1 AVX2, 2 AVX-512;
// skipped where the processor lacks it).
void BM_IndexR4ShortCode(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto code = static_cast<RankCode>(state.range(1));
  if (!rank_code_supported(code)) {
    state.SkipWithError("instruction set not supported here");
    return;
  }
  std::mt19937 gen(919u + static_cast<unsigned>(n));
  std::uniform_real_distribution<float> value(-50.0f, 500.0f);
  std::vector<float> a(static_cast<std::size_t>(n) * NODES);
  for (auto& v : a) v = value(gen);
  std::vector<std::int32_t> index(n);
  for (auto _ : state) {
    for (int node = 0; node < NODES; ++node) {
      indexr4_short_with(code, a.data() + static_cast<std::size_t>(node) * n, n, index.data());
      benchmark::DoNotOptimize(index.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * NODES * n);
}
BENCHMARK(BM_IndexR4ShortCode)
    ->ArgNames({"n", "code"})
    ->ArgsProduct({{8, 16, 30, 100}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
