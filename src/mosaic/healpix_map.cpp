/*
 * Averages the bins of a mosaic into HEALPix pixels and writes such pixels as a FITS file.
 * healpix_pixels places the bins by mosaic_bin_centre and returns one float per pixel;
 * write_healpix_file expects that vector together with the same nside.
 */
#include "mosaic/healpix_map.h"

#include <healpix_cxx/healpix_map.h>
#include <healpix_cxx/healpix_map_fitsio.h>
#include <healpix_cxx/fitshandle.h>
#include <healpix_cxx/arr.h>
#include <healpix_cxx/pointing.h>

#include <cmath>
#include <cstdint>

#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_grid.h"
#include "support/angles.h"

namespace zelk {

bool healpix_nside_valid(long n) {
  // A power of 2 shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. The test n
  // >= 1 must stay, as 0 would pass the bit test.
  return n >= 1 && n <= MOSAIC__HEALPIX_MAX_NSIDE && (n & (n - 1)) == 0;
}

std::string healpix_file_name(const std::string& name) {
  const std::string type = ".fts.gz";
  const std::string stem = name.ends_with(type) ? name.substr(0, name.size() - type.size()) : name;
  return stem + ".healpix.fits";
}

std::vector<float> healpix_pixels(int nside, const float* values, float bad) {
  const Healpix_Base base(nside, RING, SET_NSIDE);
  const std::size_t npix = std::size_t(base.Npix());
  std::vector<double> sum(npix, 0.0);
  std::vector<std::int32_t> count(npix, 0);
  for (std::int64_t b = 0; b < MOSAIC__BINS; ++b) {
    const float v = values[b];
    if (v == bad || !std::isfinite(v)) continue;
    MosaicGrid grid;
    double ra = 0.0, dec = 0.0;
    mosaic_bin_centre(b, grid, ra, dec);
    const bool polar = grid != MosaicGrid::equatorial;
    // The grids overlap around 55 degrees, so without this cut the same sky would count twice: an
    // equatorial bin at Dec 57.05 is dropped in favour of the polar ones.
    if (polar != (std::fabs(dec) >= 55.0)) continue;
    const std::size_t p =
        std::size_t(base.ang2pix(pointing((90.0 - dec) * DEG2RAD, ra * DEG2RAD)));
    sum[p] += double(v);
    ++count[p];
  }
  std::vector<float> pixels(npix);
  for (std::size_t p = 0; p < npix; ++p) {
    pixels[p] = count[p] > 0 ? float(sum[p] / double(count[p])) : float(Healpix_undef);
  }
  return pixels;
}

void write_healpix_file(const std::string& path, int nside, const std::vector<float>& pixels) {
  try {
    Healpix_Map<float> map(nside, RING, SET_NSIDE);
    // The map has 12 * nside * nside pixels, and pixels must not be longer.
    for (std::size_t p = 0; p < pixels.size(); ++p) map[int(p)] = pixels[p];
    fitshandle out;
    out.create(path);
    prepare_Healpix_fitsmap(out, map, PLANCK_FLOAT32, arr<std::string>(1, "VALUE"));
    out.write_column(1, map.Map());
    out.set_key("COORDSYS", std::string("C"), "Equatorial (celestial) coordinates");
    out.set_key("OBJECT", std::string("FULLSKY"), "Sky coverage");
    out.close();
  } catch (const PlanckError& e) {
    throw MosaicError(path, std::string("HEALPix map cannot be written: ") + e.what());
  }
}

}  // namespace zelk
