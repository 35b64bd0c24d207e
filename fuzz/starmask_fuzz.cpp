// Fuzz target: the star-mask loader on an input read in memory as the star mask (gzip-compressed
// or not). The sizes are small ones (36 x 12 equatorial, 8 x 8 polar) instead of the sky maps'
// 3600 x 1200 and 800 x 800: the reading and its checks are the same for any size, and an input
// of the real sizes would spend the time on 22 MB of pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cal/correction_maps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  constexpr int N_EQ = 36 * 12;
  constexpr int N_PL = 8 * 8;
  static std::vector<std::int32_t> mask(N_EQ + 2 * N_PL);
  fuzz::run([&] { zelk_get_starmask_memory({data, size}, N_EQ, N_PL, mask); });
  return 0;
}
