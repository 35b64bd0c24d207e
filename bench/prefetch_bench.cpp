// Random cache lines read from a store of 400 MB (about the vote store of a camera-2 orbit
// map), each asked for D reads ahead, as the node pool asks for its slots and vote places: the
// line brought to the first-level cache (prefetcht0) against the second-level one (prefetcht1,
// what support/prefetch.h asks for) and the last level (prefetcht2). Reads per second; the sum
// keeps the reads.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "sky/map_state.h"
#include "support/prefetch.h"

namespace {

using namespace zelk;

constexpr std::size_t STORE_BYTES = std::size_t{400} << 20;
constexpr std::size_t READS = 1 << 21;

template <int LEVEL>
inline void ask(const char* p) {
#if defined(__x86_64__)
  if constexpr (LEVEL == 0) {
    asm volatile("prefetcht0 %0" : : "m"(*p));
  } else if constexpr (LEVEL == 1) {
    prefetch(p);
  } else {
    asm volatile("prefetcht2 %0" : : "m"(*p));
  }
#else
  prefetch(p);
#endif
}

// The store (pages made) and the read offsets, shared by every benchmark of the program.
struct Lines {
  FixedStore<char> store{"prefetch_bench", STORE_BYTES};
  std::vector<std::size_t> at;
  Lines() : at(READS) {
    for (std::size_t i = 0; i < STORE_BYTES; i += 4096) store[i] = 1;
    std::mt19937_64 gen(7);
    for (auto& o : at) o = (gen() % (STORE_BYTES / 64)) * 64;
  }
};

const Lines& lines() {
  static const Lines l;
  return l;
}

template <int LEVEL>
void BM_RandomLines(benchmark::State& state) {
  const Lines& l = lines();
  const std::size_t* at = l.at.data();
  const std::size_t ahead = static_cast<std::size_t>(state.range(0));
  const char* base = l.store.data();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t e = 0; e < READS; ++e) {
      if (e + ahead < READS) ask<LEVEL>(base + at[e + ahead]);
      sum += static_cast<unsigned char>(base[at[e]]);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * READS));
}
BENCHMARK_TEMPLATE(BM_RandomLines, 0)->Name("BM_RandomLinesT0")->Arg(32)->Arg(64)->Arg(128);
BENCHMARK_TEMPLATE(BM_RandomLines, 1)->Name("BM_RandomLinesT1")->Arg(32)->Arg(64)->Arg(128);
BENCHMARK_TEMPLATE(BM_RandomLines, 2)->Name("BM_RandomLinesT2")->Arg(32)->Arg(64)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
