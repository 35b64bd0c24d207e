// The three grids of the orbit maps as a mosaic sees them: the equatorial map (3600 x 1200 bins
// of 0.1 degree, RA 0..360, Dec -60..+60) and the north and south polar maps (800 x 800 bins,
// azimuthal equidistant about the pole at bin 400.5, 400.5). A mosaic numbers every bin of the
// three grids once, 0 .. MOSAIC__BINS - 1: the equatorial map row by row (row 1 is Dec -60),
// then the north map, then the south map, as the orbit map files store them. Bin centres are
// computed by one formula everywhere (degrees): the HEALPix map and its tests depend on it.
#pragma once

#include <array>
#include <cstdint>

#include "sky/map_state.h"

namespace zelk {

inline constexpr std::int64_t MOSAIC__BINS = QORM__MAP_BINS;  // 5,600,000

// The grids in file order: HDUs 1, 2, 3 of an orbit map (and of a mosaic).
enum class MosaicGrid { equatorial = 0, north = 1, south = 2 };

struct MosaicGridShape {
  std::int64_t first;  // number of the grid's first bin
  long nx, ny;         // columns, rows
};

inline constexpr std::array<MosaicGridShape, 3> MOSAIC_GRIDS = {{
    {0, QORM__EQU_NX, QORM__EQU_NY},
    {QORM__EQU_BINS, QORM__POLE_N, QORM__POLE_N},
    {QORM__EQU_BINS + QORM__POLE_BINS, QORM__POLE_N, QORM__POLE_N},
}};

inline constexpr std::int64_t grid_bins(int g) {
  return std::int64_t(MOSAIC_GRIDS[std::size_t(g)].nx) * MOSAIC_GRIDS[std::size_t(g)].ny;
}

// Centre of bin `bin` (0 .. MOSAIC__BINS - 1) [deg]: RA in [0, 360), Dec in [-90, 90]. On the
// equatorial map column i, row j (1-based) have RA (i - 0.5) / 10, Dec (j - 600.5) / 10; on a
// polar map, with dx = x - 400.5, dy = y - 400.5 [bins], RA = atan2(dy, dx) (taken into
// [0, 360)) and Dec = +-(90 - hypot(dx, dy) / 10). Sets `grid` to the bin's grid.
void mosaic_bin_centre(std::int64_t bin, MosaicGrid& grid, double& ra, double& dec);

}  // namespace zelk
