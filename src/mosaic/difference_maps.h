// Difference maps: for every input map, what changed against the sky around it in time. Per bin
// the map's value minus the median (the mosaic's median rule) of the same bin in the K maps of
// the same camera nearest in orbit start (the map itself excluded; distance |TIME - TIME|, ties
// taken by the earlier map; all other maps of the camera when there are fewer than K), where
// the map contributes and at least half of those neighbours (and at least one) contribute; the
// missing value elsewhere. The file has the orbit map's layout of sky maps (HDUs 1-3) and count
// maps (HDUs 4-6, the input map's own) and is named "c<camera>diff_YYYY_DOY_hhmmss.fts.gz" after
// the orbit start rounded to the second, as the orbit map itself is named.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mosaic/mosaic_combine.h"
#include "mosaic/mosaic_inputs.h"

namespace zelk {

// For each map (in their order), the numbers of its neighbours, nearest first.
std::vector<std::vector<std::size_t>> difference_neighbours(const std::vector<OrbitMapInput>& maps,
                                                            int k);

// "c2diff_2004_201_103000.fts.gz" for a camera-2 map of the orbit starting at 10:29:59.6.
std::string difference_file_name(const OrbitMapInput& map);

// Values and counts of every input for one band: input i, bin k at [i x bins + k].
struct BandView {
  const float* values = nullptr;
  const std::uint8_t* counts = nullptr;
  std::int64_t bins = 0;
};

// Whether a map's bin contributes: a count above 0 and a value that is not missing (nor NaN or
// infinite).
inline bool bin_contributes(float v, std::uint8_t count, float bad) {
  return count > 0 && v != bad && std::isfinite(v);
}

// The difference of map `m` with its neighbours `near` for bins k0 .. k1 - 1 of the band, into
// out[k - k0]. `gather` holds at least near.size() floats; `combiner` as many values.
void difference_band(const BandView& band, std::size_t m, const std::vector<std::size_t>& near,
                     float bad, std::int64_t k0, std::int64_t k1, BinCombiner& combiner,
                     float* gather, float* out);

// Writes the difference map `path` (a ".gz" name; NAME after `name`) of `map`: `values` and
// `counts` MOSAIC__BINS long. `asked` is K, `used` the number of neighbours.
void write_difference_file(const std::string& path, const std::string& name,
                           const OrbitMapInput& map, int asked, std::size_t used, float bad,
                           const float* values, const std::uint8_t* counts);

}  // namespace zelk
