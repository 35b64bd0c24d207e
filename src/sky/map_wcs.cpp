/*
 * Turns a grid's reference position and bin size into FITS header keywords, written straight to
 * the caller's file. An equatorial grid gets linear axes counted from RA 0 and Dec 0, then a
 * second description of the same bins whose reference point is moved to mid-map. A polar grid gets
 * one description centred on its pole. Nothing is kept between calls.
 */
#include "sky/map_wcs.h"

#include <array>
#include <cmath>
#include <string>

namespace zelk {

namespace {

// Both tables are indexed by the same pole number, so their entries must stay in the same order.
constexpr std::array<double, 2> POLE_SIGN = {1.0, -1.0};
constexpr std::array<const char*, 2> POLE_NAME = {"north", "south"};

}  // namespace

void write_alternate_equatorial_wcs(FitsFile& f, std::int32_t nx, double crpix1, double crpix2,
                                    double cdelt) {
  if (nx <= 0 || cdelt == 0.0) return;
  // The integer division puts the reference on a bin edge for odd widths too: nx = 5 gives 2.5,
  // between columns 2 and 3. With nx = 3600, crpix1 = 2700.5 and cdelt = 0.1 it is 1800.5, whose
  // RA is -90; fmod keeps that sign, so 360 is added to give 270.
  const double crpix1a = (nx / 2) + 0.5;
  double crval1a = std::fmod((crpix1a - crpix1) * cdelt, 360.0);
  if (crval1a < 0.0) crval1a += 360.0;
  f.write_key("WCSNAMEA", "Equatorial plate carree", "Alternate coordinate description");
  f.write_key("CTYPE1A", "RA---CAR", "Axis type: plate carree");
  f.write_key("CTYPE2A", "DEC--CAR", "Axis type: plate carree");
  f.write_key("CUNIT1A", "deg", "Angles in degrees");
  f.write_key("CUNIT2A", "deg", "Angles in degrees");
  f.write_key_fixed("CRPIX1A", crpix1a, 2, "Array index (base 1) for RA=CRVAL1A");
  // Only the RA reference moves; a plate carree reference off the equator would describe a tilted
  // grid.
  f.write_key_fixed("CRPIX2A", crpix2, 2, "Array index (base 1) for DEC=0");
  f.write_key_fixed("CDELT1A", cdelt, 2, "Degrees per bin");
  f.write_key_fixed("CDELT2A", cdelt, 2, "Degrees per bin");
  f.write_key_fixed("CRVAL1A", crval1a, 2, "RA at CRPIX1A");
  f.write_key_fixed("CRVAL2A", 0.0, 2, "DEC=0.0");
  f.write_key("RADESYSA", "FK5", "IAU 1984 system");
  f.write_key_fixed("EQUINOXA", 2000.0, 1, "J2000 coordinates");
}

void write_equatorial_wcs(FitsFile& f, std::int32_t nx, double crpix1, double crpix2,
                          double cdelt) {
  f.write_key("RADESYS", "FK5", "IAU 1984 system");
  f.write_key_fixed("EQUINOX", 2000.0, 1, "J2000 coordinates");
  f.write_key("CTYPE1", "RA", "Axis type");
  f.write_key("CTYPE2", "DEC", "Axis type");
  f.write_key("CUNIT1", "deg", "Angles in degrees");
  f.write_key("CUNIT2", "deg", "Angles in degrees");
  f.write_key_fixed("CRPIX1", crpix1, 2, "Array index (base 1) for RA=0");
  f.write_key_fixed("CRPIX2", crpix2, 2, "Array index (base 1) for DEC=0");
  f.write_key_fixed("CDELT1", cdelt, 2, "Degrees per bin");
  f.write_key_fixed("CDELT2", cdelt, 2, "Degrees per bin");
  f.write_key_fixed("CRVAL1", 0.0, 2, "RA=0.0");
  f.write_key_fixed("CRVAL2", 0.0, 2, "DEC=0.0");
  write_alternate_equatorial_wcs(f, nx, crpix1, crpix2, cdelt);
}

void write_polar_wcs(FitsFile& f, std::size_t pole, double crpix1, double crpix2, double cdelt1,
                     double cdelt2) {
  const std::string name = POLE_NAME[pole];
  f.write_key("RADESYS", "FK5", "IAU 1984 system");
  f.write_key_fixed("EQUINOX", 2000.0, 1, "J2000 coordinates");
  f.write_key("CTYPE1", "RA---ARC", "Axis type: equidistant azimuthal");
  f.write_key("CTYPE2", "DEC--ARC", "Axis type: equidistant azimuthal");
  f.write_key("CUNIT1", "deg", "Angles in degrees");
  f.write_key("CUNIT2", "deg", "Angles in degrees");
  f.write_key_fixed("CRPIX1", crpix1, 2, "Array index (base 1) for " + name + " pole");
  f.write_key_fixed("CRPIX2", crpix2, 2, "Array index (base 1) for " + name + " pole");
  f.write_key_fixed("CDELT1", cdelt1, 2, "Degrees per bin");
  f.write_key_fixed("CDELT2", cdelt2, 2, "Degrees per bin");
  // RA has no meaning at the pole itself, but this value sets the map's rotation together with
  // LONPOLE. With 90 in the north, and -90 and a negative cdelt1 in the south, RA 0 points along
  // increasing columns and RA 90 along increasing rows in both maps.
  f.write_key_fixed("CRVAL1", 90.0 * POLE_SIGN[pole], 2, "RA of " + name + " pole");
  f.write_key_fixed("CRVAL2", 90.0 * POLE_SIGN[pole], 2, "DEC of " + name + " pole");
  // Needed for the south map, where the standard's default would be 180 and turn the map by half a
  // circle.
  f.write_key_fixed("LONPOLE", 0.0, 2, "Native longitude of celestial pole");
}

}  // namespace zelk
