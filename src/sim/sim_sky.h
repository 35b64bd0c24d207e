// The known sky of a synthetic database:
// value(e) = base + dipole * (e . d) + band * exp(-0.5 (b / band_width)^2) + sum of blobs
// amp * exp(-0.5 (a / sigma)^2), with b the angle [deg] of e from the great circle whose pole is
// band_pole, a the angle [deg] between e and the blob centre (from the chord, 2 asin(|e-c|/2)).
// The end-to-end tests compare maps with this model: their independence from the map maker
// comes from here, not from second copies of its rules.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace zelk {

// Sky model capacity (point-like blobs).
inline constexpr int SIM__BLOBS = 64;

struct SimBlob {
  double ra = 0.0, dec = 0.0;  // centre [deg]
  double amplitude = 0.0;      // peak value
  double sigma = 0.5;          // width [deg]
};

struct SimSky {
  double base = 100.0;
  double dipole = 30.0;
  double dipole_ra = 60.0, dipole_dec = 20.0;
  double band = 80.0;
  double band_pole_ra = 192.86, band_pole_dec = 27.13;
  double band_width = 8.0;  // [deg]
  std::vector<SimBlob> blobs;
};

// The default sky of a seed: the smooth part above and `nblobs` blobs placed uniformly on the
// sphere (amplitude 50..250, sigma 0.4..1.2 deg). With `flat` the sky is `base` alone.
SimSky sim_default_sky(std::uint64_t seed, int nblobs, bool flat = false);

// The sky value at a unit vector (equatorial) and at (RA, Dec) [deg].
double sim_sky_xyz(const SimSky& sky, const std::array<double, 3>& e);
double sim_sky_value(const SimSky& sky, double ra_deg, double dec_deg);

// Writes the truth file "sky_model.txt": the model's numbers (17 digits), noise, cosmic-ray rate
// and seed, one labelled line each.
void sim_write_sky_truth(const std::filesystem::path& path, const SimSky& sky, double noise,
                         double cosmic, std::uint64_t seed);

}  // namespace zelk
