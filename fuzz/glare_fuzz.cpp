// Fuzz target: the glare loader, in memory. The input holds two files split at
// fuzz::PART_MARKER: the glare map of camera 2, mode 2, and the glare factor table (a missing
// part is an empty file).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cal/correction_maps.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  static std::vector<float> glare_map(QORM__GLARE_MAP);
  static std::vector<float> glare_table(QORM__GLARE_TABLE);
  const auto parts = fuzz::split_parts({data, size});
  const std::span<const std::uint8_t> table =
      parts.size() > 1 ? parts[1] : std::span<const std::uint8_t>();
  fuzz::run([&] {
    float crpix1 = 0, crpix2 = 0, rdelt1 = 0, rdelt2 = 0;
    zelk_get_glare_memory(parts[0], table, 2, 2, glare_map, glare_table, crpix1, crpix2, rdelt1,
                          rdelt2);
  });
  return 0;
}
