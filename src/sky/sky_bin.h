// Sky bins: the three node maps at resolution level L (10 L bins per degree) and how their bins
// are named. The equatorial map has 3600 L columns (RA 0 .. 360, column i centred on RA
// (i - 0.5) / 10 L) and 1200 L rows (Dec -60 .. +60); the north and south polar maps are
// 800 L x 800 L, equidistant about the pole, RA counter-clockwise from the increasing column.
// Names run from 1 through the three maps in that order, row by row, column fastest:
// equatorial (j - 1) 3600 L + i, north 4320000 L^2 + (j - 1) 800 L + i, south 640000 L^2 after.
// Level 1 is the layout of the map arrays (map_state.h), bin `name` at element name - 1.
// On the grid of a map, bin (i, j) is centred on position (i, j); angles are in degrees unless
// a name says radians. Every conversion here is exact arithmetic of the map geometry, done the
// same way wherever a bin is named, placed or looked up.
#pragma once

#include <cmath>
#include <cstdint>

#include "sky/map_state.h"

namespace zelk {

// Which map a bin lies in. Names past the last south bin decode to SKY_SOUTH + 1 or more.
enum SkyMapIndex : std::int32_t { SKY_EQUATORIAL = 0, SKY_NORTH = 1, SKY_SOUTH = 2 };

// One bin: its map and its column i and row j on that map (1-based).
struct SkyBin {
  std::int32_t map;
  std::int32_t i, j;
};

// The geometry of level L. Every double here holds a whole or half number, exactly.
struct SkyLevel {
  std::int32_t L;
  std::int32_t equ_nx, equ_ny;       // equatorial columns and rows: 3600 L, 1200 L
  std::int32_t pole_n;               // polar map side: 800 L
  std::int32_t equ_bins, pole_bins;  // bins of the equatorial map and of one polar map
  double f;                          // bins per degree: 10 L
  double equ_row0;                   // grid row of Dec 0: (1200 L + 1) / 2
  double pole_c;                     // grid column and row of the pole: (800 L + 1) / 2

  constexpr explicit SkyLevel(std::int32_t level)
      : L(level),
        equ_nx(QORM__EQU_NX * level),
        equ_ny(QORM__EQU_NY * level),
        pole_n(QORM__POLE_N * level),
        equ_bins(QORM__EQU_BINS * level * level),
        pole_bins(QORM__POLE_BINS * level * level),
        f(10.0 * level),
        equ_row0((double(QORM__EQU_NY) * level + 1.0) / 2.0),
        pole_c((double(QORM__POLE_N) * level + 1.0) / 2.0) {}
};

// Name of column i, row j of the equatorial map.
constexpr std::int32_t equatorial_bin_name(const SkyLevel& g, std::int32_t i, std::int32_t j) {
  return (j - 1) * g.equ_nx + i;
}

// Name of column i, row j of polar map `map` (SKY_NORTH or SKY_SOUTH).
constexpr std::int32_t polar_bin_name(const SkyLevel& g, std::int32_t map, std::int32_t i,
                                      std::int32_t j) {
  return g.equ_bins + (map - 1) * g.pole_bins + (j - 1) * g.pole_n + i;
}

constexpr std::int32_t sky_bin_name(const SkyLevel& g, const SkyBin& b) {
  return b.map == SKY_EQUATORIAL ? equatorial_bin_name(g, b.i, b.j)
                                 : polar_bin_name(g, b.map, b.i, b.j);
}

// The bin of `name`, the inverse of sky_bin_name for names 1 .. the last south bin. Names
// below 1 decode in the equatorial map, names past the end in a map above SKY_SOUTH (both
// outside their ranges: see sky_bin_valid).
constexpr SkyBin sky_bin_of_name(const SkyLevel& g, std::int32_t name) {
  if (name <= g.equ_bins) {
    return {SKY_EQUATORIAL, (name - 1) % g.equ_nx + 1, (name - 1) / g.equ_nx + 1};
  }
  const std::int32_t t = name - g.equ_bins - 1;
  const std::int32_t r = t % g.pole_bins;
  return {SKY_NORTH + t / g.pole_bins, r % g.pole_n + 1, r / g.pole_n + 1};
}

// Whether b is a bin of the level's maps.
constexpr bool sky_bin_valid(const SkyLevel& g, const SkyBin& b) {
  if (b.map == SKY_EQUATORIAL) return b.i >= 1 && b.i <= g.equ_nx && b.j >= 1 && b.j <= g.equ_ny;
  return (b.map == SKY_NORTH || b.map == SKY_SOUTH) && b.i >= 1 && b.i <= g.pole_n &&
         b.j >= 1 && b.j <= g.pole_n;
}

// Grid position (x, y) of the direction (ra, dec) on the equatorial map. RA is taken as it is
// (a caller that keeps a corner next to its centre across RA 0/360 passes RA below 0 or past 360).
inline void equatorial_grid(const SkyLevel& g, double ra, double dec, double& x, double& y) {
  x = ra * g.f + 0.5;
  y = dec * g.f + g.equ_row0;
}

// Distance from the pole [bins] of declination `dec` on the polar map of its hemisphere.
inline double polar_distance(const SkyLevel& g, double dec) {
  return (90.0 - std::fabs(dec)) * g.f;
}

// Grid position (x, y) on a polar map of the direction at distance r [bins] from the pole and
// RA `ra_rad` [rad] (the caller converts RA its own way: the rounding of the conversion is part
// of its result).
inline void polar_grid(const SkyLevel& g, double r, double ra_rad, double& x, double& y) {
  x = g.pole_c + r * std::cos(ra_rad);
  y = g.pole_c + r * std::sin(ra_rad);
}

// The bin of map `map` whose grid cell holds the direction: the grid position rounded to the
// nearest column and row (halves away from zero). The bin may lie outside the map
// (sky_bin_valid). For polar maps RA is in radians, converted by the caller as above.
SkyBin equatorial_bin_at(const SkyLevel& g, double ra, double dec);
SkyBin polar_bin_at(const SkyLevel& g, std::int32_t map, double ra_rad, double dec);

// Centre [deg] of bin b: RA in [0, 360), Dec in [-90, 90].
void sky_bin_centre(const SkyLevel& g, const SkyBin& b, double& ra, double& dec);

// Name of the level-1 bin that holds the centre of bin b, worked out on the grids (no angles).
std::int32_t sky_bin_level1(const SkyLevel& g, const SkyBin& b);

// Centre [deg] of the bin `name` at level L: RA in [0, 360), Dec in [-90, 90].
void zelk_qorm_node_centre(std::int32_t L, std::int32_t name, double& ra, double& dec);

// Level-1 bin (1 .. 5600000) that contains the centre of the level-L bin `name`.
std::int32_t zelk_qorm_level1_bin(std::int32_t LEVEL, std::int32_t name);

// The 0.5-degree cell (ix 1 .. 720, iy 1 .. 360) of the low-resolution maps that holds the
// direction (ra, dec) [deg]; Dec +90 falls in the top row. False when the direction lies
// outside the grid (RA outside about [0, 360), Dec below about -90).
bool lowres_cell(double ra, double dec, std::int32_t& ix, std::int32_t& iy);

}  // namespace zelk
