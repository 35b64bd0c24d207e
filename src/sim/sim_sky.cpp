// The sky model of the synthetic database.
#include "sim/sim_sky.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "sim/sim_rng.h"
#include "sim/sim_support.h"
#include "support/angles.h"

namespace zelk {

using namespace sim_detail;

// Makes the sky model, evaluates it and records it. The seed fixes the blobs; sim_sky_xyz then
// adds up the terms at a unit vector, and sim_sky_value only converts its angles and calls it. A
// flat sky has zero dipole and band and no blobs, so evaluation falls through to the base, and the
// blob count is not checked.
SimSky sim_default_sky(std::uint64_t seed, int nblobs, bool flat) {
  SimSky sky;
  if (flat) {
    sky.dipole = 0.0;
    sky.band = 0.0;
    return sky;
  }
  if (nblobs < 0 || nblobs > SIM__BLOBS) {
    fail("SIM__BLOBS=" + std::to_string(SIM__BLOBS), "is too small");
  }
  SimRng rng(seed ^ 0x5eedb10b5ULL);
  // Each blob takes four draws in a fixed order, so the first 8 blobs of a seed are the same when
  // 16 are asked for. Reordering the draws changes every seeded sky.
  for (int i = 0; i < nblobs; ++i) {
    SimBlob b;
    b.ra = 360.0 * rng.uniform();
    // Equal areas need a uniform sine of declination; a uniform angle would crowd the poles. A
    // draw of 0.75 gives asin(0.5), 30 degrees.
    b.dec = std::asin(2.0 * rng.uniform() - 1.0) / DEG2RAD;
    b.amplitude = 50.0 + 200.0 * rng.uniform();
    b.sigma = 0.4 + 0.8 * rng.uniform();
    sky.blobs.push_back(b);
  }
  return sky;
}

double sim_sky_xyz(const SimSky& sky, const std::array<double, 3>& e) {
  double v = sky.base;
  if (sky.dipole != 0.0) v += sky.dipole * dot(e, unit_radec(sky.dipole_ra, sky.dipole_dec));
  if (sky.band != 0.0) {
    double s = dot(e, unit_radec(sky.band_pole_ra, sky.band_pole_dec));
    // Rounding can carry the product just past 1, where asin returns NaN.
    s = std::max(-1.0, std::min(1.0, s));
    // Distance from the band in widths: 16 degrees at width 8 gives b = 2 and a factor exp(-2),
    // about 0.135.
    const double b = std::asin(s) / DEG2RAD / sky.band_width;
    v += sky.band * std::exp(-0.5 * b * b);
  }
  for (const SimBlob& blob : sky.blobs) {
    const std::array<double, 3> c = unit_radec(blob.ra, blob.dec);
    const double cosa = dot(e, c);
    if (cosa < std::cos(8.0 * blob.sigma * DEG2RAD)) continue;  // below 1e-14 of the peak
    const double dx = e[0] - c[0], dy = e[1] - c[1], dz = e[2] - c[2];
    // The chord keeps its precision near the blob centre, where the cosine is too flat to resolve
    // small angles.
    const double chord = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double a = 2.0 * std::asin(std::min(1.0, 0.5 * chord)) / DEG2RAD / blob.sigma;
    v += blob.amplitude * std::exp(-0.5 * a * a);
  }
  return v;
}

double sim_sky_value(const SimSky& sky, double ra_deg, double dec_deg) {
  return sim_sky_xyz(sky, unit_radec(ra_deg, dec_deg));
}

void sim_write_sky_truth(const std::filesystem::path& path, const SimSky& sky, double noise,
                         double cosmic, std::uint64_t seed) {
  std::ostringstream t;
  t << "# zelk_sim sky model: value = base + dipole (e.d) + band exp(-0.5 (b/width)^2)"
       " + sum amp exp(-0.5 (a/sigma)^2)\n";
  // Seventeen digits read back as the identical double, so the model can be recomputed exactly.
  t << "base " << fmt("%.17g", sky.base) << "\n";
  t << "dipole " << fmt("%.17g", sky.dipole) << " " << fmt("%.17g", sky.dipole_ra) << " "
    << fmt("%.17g", sky.dipole_dec) << "\n";
  t << "band " << fmt("%.17g", sky.band) << " " << fmt("%.17g", sky.band_pole_ra) << " "
    << fmt("%.17g", sky.band_pole_dec) << " " << fmt("%.17g", sky.band_width) << "\n";
  for (const SimBlob& b : sky.blobs) {
    t << "blob " << fmt("%.17g", b.ra) << " " << fmt("%.17g", b.dec) << " "
      << fmt("%.17g", b.amplitude) << " " << fmt("%.17g", b.sigma) << "\n";
  }
  t << "noise " << fmt("%.17g", noise) << "\n";
  t << "cosmic " << fmt("%.17g", cosmic) << "\n";
  t << "seed " << seed << "\n";
  write_text(path, t.str());
}

}  // namespace zelk
