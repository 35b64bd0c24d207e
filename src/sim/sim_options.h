// The options of the synthetic database writer: which cameras, mode, orbits and fractions, the
// cadence, seed, noise and cosmic-ray rate, the sky model, the number of drives, the element-set
// epoch and the form of the frame files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelk {

// The satellite number of the element file and the orbit number of the first orbit listed.
inline constexpr int SIM__FIRST_LISTED_ORBIT = 1000;

// The form of the frame files: gzip-compressed FITS "cNmM_YYYY_DOY_hhmmss.fts.gz", or legacy NIC
// "cNmM_YYYY_DOY_hhmmss.nic" in the same day and camera folders.
enum class SimFrameFormat { fits, nic };

struct SimOptions {
  std::string out_dir;
  std::vector<int> cameras{2};    // 1..3
  int mode = 2;                   // 0..2
  int orbit = 1030;               // first orbit with frames
  int orbits = 1;                 // number of orbits
  double frac_begin = -0.2;       // frames from (orbit, frac_begin) ...
  double frac_end = 1.2;          // ... to (orbit + orbits - 1, frac_end)
  int cadence = 4;                // seconds between frames
  std::uint64_t seed = 1;
  double cosmic = 1.0;            // mean cosmic-ray hits per frame
  double noise = 1.0;             // standard deviation added to the sky value
  int blobs = 8;
  bool flat_sky = false;
  int drives = 1;                 // 1..16
  int epoch_year = 2004;          // epoch of the middle element set: 0 h of this day
  int epoch_doy = 200;
  SimFrameFormat format = SimFrameFormat::fits;
};

// Reads "key=value" words (a leading "-" or "--" is allowed): camera=2,3 mode= orbit= orbits=
// fraction=a,b cadence= seed= cosmic= noise= blobs= sky=flat|default drives= epoch=YYYY_DOY
// format=fits|nic.
// The first word that is not an option is the output folder. Bad input stops ("zelk_sim" E).
SimOptions sim_parse_options(std::span<const std::string> args);

// The usage text.
std::string sim_usage();

}  // namespace zelk
