// Fuzz target: the flat-field loader on an input written as the flat field of camera 2, expanded
// to mode 2 and to mode 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cal/correction_maps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  static std::vector<float> lsff(1272 * 256);
  fuzz::write_file(fuzz::scratch() / "db" / "c2_clsff.fts.gz", {data, size});
  fuzz::run([] {
    zelk_get_lsff(2, 2, lsff);
    zelk_get_lsff(0, 2, lsff);
  });
  return 0;
}
