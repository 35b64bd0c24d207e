// The combined bins of a mosaic (or of a run of its bins, for one part of the sky): per bin the
// combined value (the maps' missing value where none), the number of contributing maps, their
// summed vote counts and their scatter (0 where none contributes). Index 0 is the first bin of
// the run. These four arrays are HDUs 1-3, 4-6, 7-9 and 10-12 of the mosaic file.
#pragma once

#include <cstdint>
#include <vector>

namespace zelk {

struct MosaicBins {
  std::vector<float> value;
  std::vector<std::int16_t> maps;
  std::vector<std::int32_t> counts;
  std::vector<float> scatter;

  void resize(std::size_t n) {
    value.assign(n, 0.0f);
    maps.assign(n, 0);
    counts.assign(n, 0);
    scatter.assign(n, 0.0f);
  }
  std::size_t size() const { return value.size(); }
};

}  // namespace zelk
