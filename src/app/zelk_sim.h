// zelk_sim: writes a complete, self-consistent frame database from a known sky, in the file
// formats the program reads (element sets, orbit list, drives file, day/camera folders of
// gzip-compressed FITS frames, calibration and orbital patterns, star mask, glare, flat fields).
// With format=nic the frames are legacy NIC files instead: pixels rounded to 16-bit unsigned
// values, and only the header fields a NIC header carries (no Venus, no pedestal or dark current,
// no pattern names), so the default frame selection rejects every such frame.
// Pixel values run the frame correction backwards: for a field-of-view pixel the corrected value
// times its geometric factor equals the sky model at the pixel's direction plus the noise drawn.
// The same options give the same files, byte for byte (own PRNG distributions, no clock times).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/frame_header.h"
#include "geometry/quaternion.h"
#include "time/time2.h"

namespace zelk {

// The satellite number of the element file and the orbit number of the first orbit listed.
inline constexpr int SIM__FIRST_LISTED_ORBIT = 1000;
// Days of element sets and orbit starts written before the first frame and after the last.
inline constexpr int SIM__MARGIN_DAYS = 2;
// Sky model capacity (point-like blobs).
inline constexpr int SIM__BLOBS = 64;

// ---- sky model --------------------------------------------------------------------------------
// value(e) = base + dipole * (e . d) + band * exp(-0.5 (b / band_width)^2) + sum of blobs
// amp * exp(-0.5 (a / sigma)^2), with b the angle [deg] of e from the great circle whose pole is
// band_pole, a the angle [deg] between e and the blob centre (from the chord, 2 asin(|e-c|/2)).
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

// ---- options ----------------------------------------------------------------------------------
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

// ---- camera side ------------------------------------------------------------------------------
// The field-of-view pixels of a camera and mode, as the map set-up builds its table: frame
// index (j-1)*nx + i (1-based), the camera-frame unit vector of the pixel centre and the
// geometric factor (1 - 0.0092 theta_c) rr / z in single precision.
struct SimFovPixel {
  int index = 0;
  std::array<double, 3> c{};
  float geometric = 0.0f;
};
std::vector<SimFovPixel> sim_fov_table(int camera, int mode);

// Equatorial-to-camera attitude from a header attitude quaternion: QUAT x QCAM x QORQA.
quaternion sim_equ2cam(const quaternion& quat, int camera);
// The equatorial unit vector of camera-frame vector c for header attitude `quat`.
std::array<double, 3> sim_cam2equ(const quaternion& quat, int camera,
                                  const std::array<double, 3>& c);

// Frame-sized maps the corrections use (row by row, nx = 1272 >> mode, ny = 256 >> mode).
std::vector<float> sim_cal_pattern(int camera, int mode);            // closed-shutter pattern
std::vector<float> sim_orb_pattern(int camera, int mode, int orbit);  // orbital pattern
std::vector<float> sim_glare_map(int camera, int mode);
// The flat-field image: 1280 values wide, tall enough for every camera's sample grid.
inline constexpr int SIM__FLAT_WIDTH = 1280;
inline constexpr int SIM__FLAT_ROWS = 272;
std::vector<float> sim_flat_image(int camera);  // SIM__FLAT_WIDTH x SIM__FLAT_ROWS
std::vector<float> sim_lsff(int camera, int mode);                   // flat field expanded
// Dark current of the calibration patterns.
inline constexpr float SIM__CAL_DARK = 10.0f;
// Glare factor table (90 x 180) and its transform.
inline constexpr int SIM__GLARE_NX = 90, SIM__GLARE_NY = 180;
inline constexpr float SIM__CRPIX1 = 45.5f, SIM__CRPIX2 = 1.0f;
inline constexpr float SIM__CDELT1 = 4.0f, SIM__CDELT2 = 1.0f;
std::vector<float> sim_glare_table();
// Whether the map maker removes glare for this camera and mode (c2m0, c2m2, c3).
bool sim_glare_removed(int camera, int mode);
// The factor the frame reader applies to a frame of this camera, mode and time (headroom flag
// 0): 1/0.75 in the anomalous window of 2003 day 353, 0.5 for camera 3 mode 1 after
// 2005_055_173000, else 1.
double sim_reader_scale(int camera, int mode, std::string_view ctime);

// ---- the database -----------------------------------------------------------------------------
struct SimResult {
  std::vector<std::pair<std::string, std::string>> env;  // name, value
  int first_orbit = 0, last_orbit = 0;
  long frames = 0;                                       // frames written (all cameras)
  std::vector<std::string> frame_files;                  // full names, in writing order
};

// The header record of a NIC frame: the slots a NIC header carries, with the values the FITS
// form writes as keywords (the doubles as their keywords carry them; the NIC header keeps right
// ascension, declination, angle, the body directions, attitude value and CCD temperature in
// single precision). Slot 1 is 16 (the NIC pixels are 16-bit) and slot 9 is 1 (size entries
// filled); every slot the NIC header does not carry is 0.
//   frame_nr: FRAME_NR and L1A_PNTR; t: the frame time (whole seconds); ra, dec: camera axis
//   [deg]; quat: the header attitude; sun, moon: body directions in the camera frame;
//   hits: cosmic-ray hits (CR_HITS).
struct SimNicFields {
  int frame_nr = 0;
  int camera = 0, mode = 0, nx = 0, ny = 0;
  time2 t;
  double ra = 0.0, dec = 0.0;
  quaternion quat{};
  std::array<double, 3> sun{}, moon{};
  int hits = 0;
};
HDR sim_nic_header(const SimNicFields& fields);

// Writes everything under options.out_dir (made when absent). Stops on failure.
SimResult zelk_sim_write(const SimOptions& options);

// The export lines and orbit comment printed by the program.
std::string sim_env_text(const SimResult& result);

// Program entry: parse, write, print. Returns the exit status.
int zelk_sim_run(int argc, const char* const* argv);

}  // namespace zelk
