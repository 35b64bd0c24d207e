// Fuzz target: zelk_mosaic's orbit map reader on an input read in memory as a map file
// (gzip-compressed or not): the primary header described, the sky and count maps checked and
// read. The grids are small ones (36 x 12 equatorial, 8 x 8 polar) instead of the orbit maps'
// 3600 x 1200 and 800 x 800, and the decompressed file is limited to 1 MB: the reading and its
// checks are the same for any size, and an input of the real sizes would spend the time on
// 28 MB of pixels. A refusal (MosaicError) is a clean outcome (printed to standard error when
// ZELK_FUZZ_VERBOSE is set).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  constexpr OrbitMapLayout LAYOUT = {36, 12, 8};
  constexpr std::size_t MAP_BYTES = std::size_t(1) << 20;
  static InflatedMap work(MAP_BYTES);
  static std::vector<float> values(static_cast<std::size_t>(LAYOUT.bins()));
  static std::vector<std::uint8_t> counts(static_cast<std::size_t>(LAYOUT.bins()));
  fuzz::run([&] {
    try {
      read_orbit_map_memory("c2sky_2004_201_000000.fts.gz", {data, size}, LAYOUT, work,
                            values.data(), counts.data());
    } catch (const MosaicError& e) {
      // Shown like the captured messages, to see what a replayed input does.
      if (std::getenv("ZELK_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "refused: %s: %s\n", e.status().c_str(), e.what());
      }
    }
  });
  return 0;
}
