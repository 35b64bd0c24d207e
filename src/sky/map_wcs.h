// The world coordinate keywords of the sky maps' grids, written by every file that holds such a
// grid (the orbit maps, the mosaics), so that all of them describe the same bins the same way.
// Equatorial grids: bare 'RA'/'DEC' axes (RA = (index - crpix1) x cdelt, Dec = (index - crpix2)
// x cdelt) for the existing readers, and the same plate carree grid as the standard alternate
// description 'A'. Polar grids: the equidistant azimuthal ('ARC') projection about the pole.
// Angles in degrees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fits/fits_file.h"

namespace zelk {

// The primary equatorial axes and, for a map of nx > 0 columns and cdelt != 0, the alternate
// description 'A' (see write_alternate_equatorial_wcs).
void write_equatorial_wcs(FitsFile& f, std::int32_t nx, double crpix1, double crpix2,
                          double cdelt);

// The alternate description 'A' alone (the low-resolution maps use it on their own grid). The
// standard projection holds longitudes within 180 degrees of its reference point only, so the
// reference point is the bin edge nearest the middle column of the `nx` columns, at the RA the
// primary axis gives it (taken modulo 360), rather than RA 0. An empty map (no bins) gets no
// alternate description: a grid of 0 degrees per bin would not be a valid one.
void write_alternate_equatorial_wcs(FitsFile& f, std::int32_t nx, double crpix1, double crpix2,
                                    double cdelt);

// The axes of polar map `pole` (0 north, 1 south): pole at (crpix1, crpix2), cdelt1 negative
// for the south map's mirrored RA.
void write_polar_wcs(FitsFile& f, std::size_t pole, double crpix1, double crpix2, double cdelt1,
                     double cdelt2);

}  // namespace zelk
