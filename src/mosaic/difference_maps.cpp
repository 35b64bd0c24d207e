/*
 * Subtracts from an orbit map the median of the same camera's maps nearest in time and writes the
 * result as a FITS file. difference_neighbours picks those maps by index, and difference_band uses
 * the same indices to address the inputs of a BandView, so a band must hold its inputs in the
 * order of the maps vector. difference_band fills one range of bins per call, whereas
 * write_difference_file needs the values of all three grids together in one array.
 */
#include "mosaic/difference_maps.h"

#include <algorithm>
#include <cstdlib>

#include "fits/fits_file.h"
#include "mosaic/mosaic_grid.h"
#include "mosaic/mosaic_writer.h"
#include "support/build_info.h"
#include "time/time_text.h"

namespace zelk {
namespace {

// |a - b| in milliseconds.
std::int64_t distance_ms(const time2& a, const time2& b) {
  const time2 d = time2delta(a, b);
  // Widened before the multiplication: counted in milliseconds, 25 days already exceed a signed
  // 32-bit integer.
  return std::llabs(std::int64_t(d.day) * TIME2__UNITS + d.tod);
}

}  // namespace

std::vector<std::vector<std::size_t>> difference_neighbours(const std::vector<OrbitMapInput>& maps,
                                                            int k) {
  std::vector<std::vector<std::size_t>> near(maps.size());
  std::vector<std::size_t> others;
  for (std::size_t m = 0; m < maps.size(); ++m) {
    others.clear();
    for (std::size_t i = 0; i < maps.size(); ++i) {
      if (i != m && maps[i].camera == maps[m].camera) others.push_back(i);
    }
    // Nearest first; of two at the same distance the earlier map (maps are in time order).
    std::stable_sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) {
      return distance_ms(maps[a].start, maps[m].start) < distance_ms(maps[b].start, maps[m].start);
    });
    // A negative k is raised to 0 before the cast; -1 would otherwise become a huge size and keep
    // every map of the camera.
    others.resize(std::min(others.size(), std::size_t(std::max(k, 0))));
    near[m] = others;
  }
  return near;
}

std::string difference_file_name(const OrbitMapInput& map) {
  time2 t = map.start;
  // A start at 23:59:59.700 rounds up to a full day, which has to be carried into the next date
  // before the name is formed.
  t.tod = (t.tod + 500) / 1000 * 1000;  // to the nearest second, as orbit maps are named
  t = time2standardize(t);
  return "c" + std::to_string(map.camera) + "diff_" + ctime2str("ZELK", t) + ".fts.gz";
}

void difference_band(const BandView& band, std::size_t m, const std::vector<std::size_t>& near,
                     float bad, std::int64_t k0, std::int64_t k1, BinCombiner& combiner,
                     float* gather, float* out) {
  const std::int64_t B = band.bins;
  const float* own = band.values + std::int64_t(m) * B;
  const std::uint8_t* own_counts = band.counts + std::int64_t(m) * B;
  for (std::int64_t k = k0; k < k1; ++k) {
    float result = bad;
    if (bin_contributes(own[k], own_counts[k], bad)) {
      std::size_t n = 0;
      for (std::size_t i : near) {
        const float v = band.values[std::int64_t(i) * B + k];
        if (bin_contributes(v, band.counts[std::int64_t(i) * B + k], bad)) gather[n++] = v;
      }
      // The quorum counts against the neighbours found, not the number asked for: of 5, 3 must
      // contribute, of 4, 2. The test n > 0 matters when near is empty, since 0 >= 0 would pass
      // and the median would have no values.
      if (n > 0 && 2 * n >= near.size()) {
        result = float(double(own[k]) - combiner.median(gather, n));
      }
    }
    out[k - k0] = result;
  }
}

void write_difference_file(const std::string& path, const std::string& name,
                           const OrbitMapInput& map, int asked, std::size_t used, float bad,
                           const float* values, const std::uint8_t* counts) {
  FitsFile f("zelk_mosaic");
  create_written(f, path);
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = MOSAIC_GRIDS[std::size_t(g)];
    f.create_image(FITS_FLOAT_IMG, {s.nx, s.ny});
    if (g == 0) {
      f.write_key("IMG_TYPE", "skymap_difference", "Image type");
      f.write_key("PROGRAM", version_line("zelk_mosaic"), "Program that made the map");
      f.write_key("DATE", ctime2system("YYYY-MN-DD hh:mm"),
                  "Creation UTC (CCCC-MM-DD) date of FITS header");
      // Cut at the first dot, so both suffixes of ".fts.gz" go; a name without a dot is kept
      // whole.
      f.write_key("NAME", name.substr(0, name.find('.')), "File name");
      f.write_key("SOURCE", map.name, "Orbit map minus its neighbours' median");
      f.write_key("CAMERA", map.camera, "Camera");
      f.write_key("MODE", map.mode, "Mode");
      if (map.orbit >= 0) f.write_key("ORBIT", map.orbit, "Orbit number");
      f.write_key("TIME", map.time_text, "Orbit start time");
      f.write_key("NEIGHASK", asked, "Neighbouring maps asked for");
      f.write_key("NEIGHBRS", int(used), "Neighbouring maps of the camera used");
    }
    write_grid_keys(f, g, "");
    f.write_key_fixed("BAD_DATA", bad, 2, "Missing data flag");
    f.write_image(values + s.first, grid_bins(g));
  }
  // A separate loop, so that the count images follow all three sky images instead of alternating
  // with them.
  for (int g = 0; g < 3; ++g) {
    const MosaicGridShape& s = MOSAIC_GRIDS[std::size_t(g)];
    f.create_image(FITS_BYTE_IMG, {s.nx, s.ny});
    write_grid_keys(f, g, "Counts for ");
    f.write_image(counts + s.first, grid_bins(g));
  }
  close_written(f, path);
}

}  // namespace zelk
