/*
 * Converts between directions, bins and bin names by way of a map's grid position. The forward
 * conversions round that position and leave range checks to the caller; sky_bin_centre goes the
 * other way. The by-name functions build the level's geometry, decode the name and hand over to
 * the SkyBin versions.
 */
#include "sky/sky_bin.h"

#include <algorithm>
#include <cmath>

#include "support/angles.h"
#include "support/rounding.h"

namespace zelk {

SkyBin equatorial_bin_at(const SkyLevel& g, double ra, double dec) {
  double x = 0.0, y = 0.0;
  equatorial_grid(g, ra, dec, x, y);
  return {SKY_EQUATORIAL, nint(x), nint(y)};
}

SkyBin polar_bin_at(const SkyLevel& g, std::int32_t map, double ra_rad, double dec) {
  double x = 0.0, y = 0.0;
  polar_grid(g, polar_distance(g, dec), ra_rad, x, y);
  return {map, nint(x), nint(y)};
}

void sky_bin_centre(const SkyLevel& g, const SkyBin& b, double& ra, double& dec) {
  if (b.map == SKY_EQUATORIAL) {
    ra = (b.i - 0.5) / g.f;
    dec = (b.j - g.equ_row0) / g.f;
    return;
  }
  const std::int32_t p = b.map - SKY_NORTH;  // 0 north, 1 south
  const double dx = b.i - g.pole_c;
  const double dy = b.j - g.pole_c;
  ra = std::fmod(std::atan2(dy, dx) * RAD2DEG + 360.0, 360.0);
  // The factor is +1 for the north map and -1 for the south, whose declinations are negative.
  dec = (1 - 2 * p) * (90.0 - std::sqrt(dx * dx + dy * dy) / g.f);
}

std::int32_t sky_bin_level1(const SkyLevel& g, const SkyBin& b) {
  constexpr SkyLevel g1(1);
  if (b.map == SKY_EQUATORIAL) {
    // At L = 3, column 3 gives 2.5 / 3 + 0.5 = 1.33 and so 1; column 4 gives 1.67 and so 2.
    const std::int32_t I = nint((b.i - 0.5) / g.L + 0.5);
    const std::int32_t J = nint((b.j - g.equ_row0) / g.L + g1.equ_row0);
    return equatorial_bin_name(g1, I, J);
  }
  const std::int32_t I = nint((b.i - g.pole_c) / g.L + g1.pole_c);
  const std::int32_t J = nint((b.j - g.pole_c) / g.L + g1.pole_c);
  return polar_bin_name(g1, b.map, I, J);
}

void zelk_qorm_node_centre(std::int32_t L, std::int32_t name, double& ra, double& dec) {
  const SkyLevel g(L);
  sky_bin_centre(g, sky_bin_of_name(g, name), ra, dec);
}

std::int32_t zelk_qorm_level1_bin(std::int32_t L, std::int32_t name) {
  const SkyLevel g(L);
  return sky_bin_level1(g, sky_bin_of_name(g, name));
}

bool lowres_cell(double ra, double dec, std::int32_t& ix, std::int32_t& iy) {
  ix = nint(2.0 * ra + 0.5);
  // Dec +90 gives 360.5, which rounds to 361; the minimum brings it back to row 360.
  iy = std::min(nint(2.0 * dec + 180.5), QORM__LOWRES_NY);
  return !(ix < 1 || ix > QORM__LOWRES_NX || iy < 1 || iy > QORM__LOWRES_NY);
}

}  // namespace zelk
