// Fuzz target: the star-mask loader on an input written as the star mask (gzip-compressed or
// not), with the sizes of the sky maps: 3600 x 1200 equatorial, 800 x 800 polar.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cal/correction_maps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  constexpr int N_EQ = 3600 * 1200;
  constexpr int N_PL = 800 * 800;
  static std::vector<std::int32_t> mask(N_EQ + 2 * N_PL);
  fuzz::write_file(fuzz::scratch() / "db" / "starmask.fts.gz", {data, size});
  fuzz::run([] { zelk_get_starmask(N_EQ, N_PL, mask); });
  return 0;
}
