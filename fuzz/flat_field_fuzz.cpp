// Fuzz target: the flat-field loader on an input read in memory as the flat field of camera 2,
// expanded to one mode: the input's last byte chooses it (mode 2 - byte mod 3). The byte lies in
// the padding of a flat field's last FITS block, which the loader does not read, so the choice
// does not change what is read; and the reading and grid fill, which cost nearly all of the time,
// are the same for every mode, so one mode per input instead of several is what keeps the rate.
// A plain input is handed over in whole FITS blocks (fuzz::whole_blocks), read in place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cal/correction_maps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  // Large enough for mode 0 (4 x 4 blocks), the largest expansion.
  static std::vector<float> lsff(1272 * 256);
  const int mode = size == 0 ? 2 : 2 - data[size - 1] % 3;
  const std::span<const std::uint8_t> bytes = fuzz::whole_blocks(data, size);
  fuzz::run([&] { zelk_get_lsff_memory(bytes, mode, 2, lsff); });
  return 0;
}
