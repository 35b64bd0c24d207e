// A mosaic (or a difference map) as a standard HEALPix map, made with the HEALPix C++ library:
// RING ordering, equatorial coordinates (COORDSYS 'C'), one float column in the binary table
// of HDU 2, the form healpy and other HEALPix readers take. Each pixel holds the mean (summed
// in double, in bin order) of the values of the bins that hold a value and whose centres
// (mosaic_grid.h) fall in it, taking the equatorial map's bins with |Dec| < 55 degrees and the
// polar maps' bins with |Dec| >= 55; UNSEEN (-1.6375e30) where there are none.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// The largest NSIDE written (50,331,648 pixels).
inline constexpr int MOSAIC__HEALPIX_MAX_NSIDE = 2048;

// Whether n is a power of 2 from 1 to MOSAIC__HEALPIX_MAX_NSIDE.
bool healpix_nside_valid(long n);

// "x.healpix.fits" for "x.fts.gz".
std::string healpix_file_name(const std::string& fts_gz_name);

// The pixels (RING order) of the map `values` (MOSAIC__BINS bins; `bad` marks bins without a
// value) at `nside`.
std::vector<float> healpix_pixels(int nside, const float* values, float bad);

// Writes them as the HEALPix FITS file `path` (which must not exist). A MosaicError on failure.
void write_healpix_file(const std::string& path, int nside, const std::vector<float>& pixels);

}  // namespace zelk
