// Pixel footprint: the sky bins whose centres lie inside a pixel's projected quadrilateral, at
// resolution level L (10 L bins per degree), named as sky_bin.h names them: equatorial
// (j - 1) 3600 L + i, then north and south polar maps of 800 L x 800 L. RA is in degrees and
// wraps at 0/360; a pixel near Dec +-60 may vote in both the equatorial and a polar map.
// No allocation; a pixel with no bin, or with more than the caller's capacity, stops the run.
#pragma once

#include <cstdint>

namespace zelk {

// Bins of one pixel. X, Y: RA and Dec [deg] of the centre (element 0) and of the four corners in
// order around the pixel, either sense (elements 1 .. 4). Writes the bin numbers to
// list[0 .. n-1] (equatorial bins first, row by row, columns ascending; then polar bins likewise)
// and returns n, 1 <= n <= nmax. n = 0 is a consistency stop ("no votes for pixel?", after
// diagnostic lines); n > nmax stops with severity E ("max_count=").
std::int32_t zelk_qorm_pixel(std::int32_t L, const double X[5], const double Y[5],
                             std::int32_t nmax, std::int32_t* list);

// zelk_qorm_pixel without its stops: the count as found (0, or above nmax with list[0 .. nmax-1]
// filled); for work done ahead, which leaves the stops to zelk_qorm_pixel at their turn.
std::int32_t zelk_qorm_pixel_count(std::int32_t L, const double X[5], const double Y[5],
                                   std::int32_t nmax, std::int32_t* list);

// True when (x, y) lies inside the polygon XC[0 .. n-1], YC[0 .. n-1], judged edge by edge
// against the reference point (xc, yc) inside it: a point exactly on an edge is inside when the
// reference point lies on the positive side of that edge (a zero counts as positive), so the
// answer for edge points depends on the corners' sense. n < 1 gives true.
bool inside_area(double x, double y, double xc, double yc, std::int32_t n, const double* XC,
                 const double* YC);

}  // namespace zelk
