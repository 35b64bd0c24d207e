// Fuzz target: the flat-field loader on an input read in memory as the flat field of camera 2,
// expanded to mode 2 and to mode 1 (mode 0 runs the same expansion with 4 x 4 blocks instead
// of 2 x 2, at four times the cost per input).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cal/correction_maps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  static std::vector<float> lsff(1272 * 256);
  fuzz::run([&] {
    zelk_get_lsff_memory({data, size}, 2, 2, lsff);
    zelk_get_lsff_memory({data, size}, 1, 2, lsff);
  });
  return 0;
}
