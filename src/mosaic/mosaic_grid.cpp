/*
 * Turns a mosaic bin number into its grid and the sky position of its centre, undoing the
 * row-by-row numbering with a remainder (column) and a quotient (row).
 */
#include "mosaic/mosaic_grid.h"

#include <cmath>

#include "support/angles.h"

namespace zelk {

void mosaic_bin_centre(std::int64_t bin, MosaicGrid& grid, double& ra, double& dec) {
  if (bin < QORM__EQU_BINS) {
    grid = MosaicGrid::equatorial;
    const double i = double(bin % QORM__EQU_NX + 1);
    const double j = double(bin / QORM__EQU_NX + 1);
    ra = (i - 0.5) / 10.0;
    dec = (j - 600.5) / 10.0;
    return;
  }
  const bool north = bin < QORM__EQU_BINS + QORM__POLE_BINS;
  grid = north ? MosaicGrid::north : MosaicGrid::south;
  const std::int64_t k = bin - (north ? QORM__EQU_BINS : QORM__EQU_BINS + QORM__POLE_BINS);
  const double dx = double(k % QORM__POLE_N + 1) - 400.5;
  const double dy = double(k / QORM__POLE_N + 1) - 400.5;
  // The offsets are odd halves, never 0. The first north bin has dx = dy = -399.5: atan2 gives
  // -135, so RA 225.
  ra = std::atan2(dy, dx) * RAD2DEG;
  if (ra < 0.0) ra += 360.0;
  const double d = 90.0 - std::hypot(dx, dy) / 10.0;
  dec = north ? d : -d;
}

}  // namespace zelk
