// zelk_sim: the synthetic frame database writer.
#include "app/zelk_sim.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "ephem/element_file.h"
#include "ephem/sgp4.h"
#include "fits/fits_file.h"
#include "frame/frame_paths.h"
#include "frame/frame_reader.h"
#include "frame/nic_frame.h"
#include "geometry/attitude.h"
#include "geometry/camera_geometry.h"
#include "orbit/orbit_table.h"
#include "os/logical_names.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk {

namespace {

// Writes a synthetic set of camera frames with the ephemeris, orbit list, calibration files and
// truth files that belong to them, then prints the shell exports that point to the set.
// sim_parse_options fills the options, and zelk_sim_write builds the directories in dependency
// order: element sets first, the orbit list propagated from them, then frames timed by that list.
// The pattern, glare and flat functions serve twice, for the calibration files and for the pixel
// sums, so both carry the same numbers. One seeded random stream runs through the frame loop, so
// the order of draws there decides the output.
constexpr double kDeg = 0.017453292519943295;
constexpr std::string_view kRoutine = "zelk_sim";
constexpr std::int32_t kMsPerDay = 86400000;

// Callers carry straight on after a bad value without returning an error, so this must not come
// back. The exit also keeps the noreturn promise towards the compiler.
[[noreturn]] void fail(std::string_view status, std::string_view message) {
  say(kRoutine, "E", status, message);
  std::exit(2);  // not reached: severity E stops
}

// The generator's random numbers: a fixed engine with our own conversions, so that the same
// seed gives the same values with every standard library.
class SimRng {
 public:
  explicit SimRng(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, 1), 53 bits.
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  // Standard normal (Box-Muller, the second value kept for the next call).
  double normal() {
    // Each pair of uniforms yields two normals, so every second call draws nothing from the
    // engine. A spare left at the end of one frame is handed out in the next, which makes the
    // noise depend on the whole sequence of calls before it.
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    // uniform() can return 0, and log(0) would give an infinite radius; turning the range round
    // excludes that case.
    const double u1 = 1.0 - uniform();  // (0, 1]
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double a = 2.0 * M_PI * u2;
    spare_ = r * std::sin(a);
    have_spare_ = true;
    return r * std::cos(a);
  }
  // Poisson count (Knuth); the mean is held at 50 at most.
  int poisson(double mean) {
    // Returns without drawing, so a zero mean leaves the engine where it was.
    if (mean <= 0.0) return 0;
    // Uniform numbers are multiplied until the product falls to exp(-mean), and the count is one
    // less than the factors used. With mean 1 the limit is 0.368; draws 0.8, 0.5 and 0.6 give
    // products 0.8, 0.4 and 0.24, so k ends at 3 and the result is 2.
    const double limit = std::exp(-std::min(mean, 50.0));
    int k = 0;
    double p = 1.0;
    do {
      ++k;
      p *= uniform();
    } while (p > limit);
    return k - 1;
  }
  // Uniform integer in [0, n).
  long below(long n) { return std::min(n - 1, static_cast<long>(uniform() * double(n))); }

 private:
  std::mt19937_64 engine_;
  bool have_spare_ = false;
  double spare_ = 0.0;
};

// Both angles are in degrees and the result has length 1: right ascension 90, declination 0 gives
// (0, 1, 0) to rounding.
std::array<double, 3> unit_radec(double ra, double dec) {
  return {std::cos(dec * kDeg) * std::cos(ra * kDeg), std::cos(dec * kDeg) * std::sin(ra * kDeg),
          std::sin(dec * kDeg)};
}

double dot(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A time from a day count at 0 h plus milliseconds.
time2 at_ms(std::int32_t day, long long ms) {
  long long d = ms / kMsPerDay;
  long long r = ms % kMsPerDay;
  // C++ division truncates towards zero, so negative times need a borrow from the day. For ms = -1
  // the quotient is 0 and the remainder -1, which becomes 86399999 ms of the day before.
  if (r < 0) {
    r += kMsPerDay;
    --d;
  }
  return time2{static_cast<std::int32_t>(day + d), static_cast<std::int32_t>(r)};
}

long long ms_between(const time2& a, const time2& b) {  // b - a
  // The day difference is widened before the multiplication, since 32 bits of milliseconds hold
  // less than 25 days.
  return (static_cast<long long>(b.day) - a.day) * kMsPerDay + (b.tod - a.tod);
}

// A double as a header keyword carries it: 15 significant digits. The generator works with
// these values, so that it corrects with exactly the numbers the reader will find.
double header_value(double v) {
  char buf[40];
  // Printing and reading back drops the digits beyond the fifteenth: 1/3 becomes
  // 0.333333333333333. Applying it a second time changes nothing, so values already rounded may
  // pass through again.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  return std::strtod(buf, nullptr);
}

std::string ctime(const time2& t) { return ctime2str("YYYY_DOY_hhmmss", t); }

std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// ---- element sets -------------------------------------------------------------------------------

int tle_checksum(const std::string& line) {
  int sum = 0;
  // The last character is left out, so the caller must pass the line with a placeholder where the
  // check digit will stand. Digits count their value and a minus sign counts 1, over at most the
  // first 68 columns.
  for (std::size_t i = 0; i + 1 < line.size() && i < 68; ++i) {
    const char c = line[i];
    if (c >= '0' && c <= '9') sum += c - '0';
    if (c == '-') sum += 1;
  }
  return sum % 10;
}

// Mean elements of the simulated sun-synchronous orbit near 840 km at the reference epoch.
struct SimOrbit {
  double incl = 98.78;          // [deg]
  double raan = 207.0;          // [deg]
  double ecc = 0.0012;
  // Together with a mean anomaly of 0 this puts the satellite a quarter turn past its ascending
  // node at the reference epoch, at the northern end of the orbit. The first node crossing
  // therefore does not coincide with an element set epoch.
  double argp = 90.0;           // [deg]
  double anomaly = 0.0;         // [deg]
  // One revolution takes 1440 / 14.157, about 101.7 minutes. The node search in zelk_sim_write
  // relies on this being much longer than its one-minute step.
  double revs = 14.157;         // [rev/day]
};

// The two lines of the set `k` days after the reference epoch (year, doy), advanced with the
// secular J2 rates so that consecutive sets describe the same orbit.
std::pair<std::string, std::string> tle_lines(const SimOrbit& o, int year, int doy, int k,
                                              int element_number) {
  const SgpConstants c = sgp_constants();
  const double n = o.revs * 2.0 * M_PI / 1440.0;  // rad/min
  // Kepler's third law in the units of the propagator: the mean motion must be in radians per
  // minute to match XKE.
  const double a = std::pow(c.XKE / n, 2.0 / 3.0);
  const double p = a * (1.0 - o.ecc * o.ecc);
  const double ci = std::cos(o.incl * kDeg);
  const double f = c.CK2 / (p * p);
  const double minutes = 1440.0 * k;
  // The cosine of 98.78 degrees is about -0.153, so this rate is positive and the node drifts
  // eastward, as a sun-synchronous orbit needs.
  const double raan_dot = -3.0 * f * n * ci;
  const double argp_dot = 1.5 * f * n * (5.0 * ci * ci - 1.0);
  const double m_dot = n * (1.0 + 1.5 * f * std::sqrt(1.0 - o.ecc * o.ecc) * (3.0 * ci * ci - 1.0));
  auto wrap = [](double deg) {
    // fmod keeps the sign of its argument, so -30 stays -30 and needs the added turn to become
    // 330. The angles must fit the eight-character fields of the second line.
    double w = std::fmod(deg, 360.0);
    if (w < 0.0) w += 360.0;
    return w;
  };
  const double raan = wrap(o.raan + raan_dot * minutes / kDeg);
  const double argp = wrap(o.argp + argp_dot * minutes / kDeg);
  const double anomaly = wrap(o.anomaly + m_dot * minutes / kDeg);

  // Epoch: 0 h of reference day + k, as year and day of year.
  time2 ydoy{doy, 0};
  std::int32_t y = year;
  time2 t;
  time2ydoy(1, t, y, ydoy);
  // The days are added to the continuous day count, not to the day of year, so that a set can
  // cross a year end: day 200 of 2004 with k = 200 comes out as day 34 of 2005.
  t.day += k;
  time2ydoy(0, t, y, ydoy);
  char buf[128];
  std::snprintf(buf, sizeof buf, "1 61574U 03001A   %02d%012.8f  .00000000  00000-0  10000-4 0 %4d",
                y % 100, double(ydoy.day), element_number % 10000);
  std::string l1 = buf;
  // The formatted line is 68 characters long; the appended "0" only fills the check digit's place
  // while the sum is taken, because tle_checksum skips the last character.
  l1 += char('0' + tle_checksum(l1 + "0"));
  // The element format leaves out the leading "0." of the eccentricity: 0.0012 is written as
  // 0012000.
  const int ecc7 = static_cast<int>(std::lround(o.ecc * 1e7));
  std::snprintf(buf, sizeof buf, "2 61574 %8.4f %8.4f %07d %8.4f %8.4f %11.8f%5d", o.incl, raan,
                ecc7, argp, anomaly, o.revs, (10000 + 14 * (k + 100)) % 100000);
  std::string l2 = buf;
  l2 += char('0' + tle_checksum(l2 + "0"));
  return {l1, l2};
}

// ---- FITS helpers -------------------------------------------------------------------------------

void write_float_image(FitsFile& f, const std::vector<float>& v, long nx, long ny) {
  // The vector must hold nx * ny values, row after row, since its own length and not nx * ny is
  // what goes to write_image.
  f.create_image(FITS_FLOAT_IMG, {nx, ny});
  f.write_image(v.data(), static_cast<long long>(v.size()));
}

void set_env(std::vector<std::pair<std::string, std::string>>& env, const std::string& name,
             const std::string& value) {
  // The pair is kept for env.sh and also set in this process, because the element and orbit
  // readers run here before the caller has any of these names.
  env.emplace_back(name, value);
  setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace

// ---- sky model ----------------------------------------------------------------------------------

SimSky sim_default_sky(std::uint64_t seed, int nblobs, bool flat) {
  SimSky sky;
  // With dipole and band at zero and no blobs, sim_sky_xyz reduces to the constant base.
  if (flat) {
    sky.dipole = 0.0;
    sky.band = 0.0;
    return sky;
  }
  if (nblobs < 0 || nblobs > SIM__BLOBS) {
    fail("SIM__BLOBS=" + std::to_string(SIM__BLOBS), "is too small");
  }
  // The changed seed gives the blobs a stream of their own. Frame noise starts from the plain
  // seed, so another number of blobs does not shift the noise.
  SimRng rng(seed ^ 0x5eedb10b5ULL);
  for (int i = 0; i < nblobs; ++i) {
    SimBlob b;
    b.ra = 360.0 * rng.uniform();
    // The sine of the declination is drawn evenly, which spreads the blobs evenly over the sphere
    // instead of crowding them at the poles. A draw of 0.75 gives asin(0.5), which is 30 degrees.
    // The four draws of a blob have a fixed order, so a larger nblobs keeps the earlier blobs and
    // adds new ones.
    b.dec = std::asin(2.0 * rng.uniform() - 1.0) / kDeg;
    b.amplitude = 50.0 + 200.0 * rng.uniform();
    b.sigma = 0.4 + 0.8 * rng.uniform();
    sky.blobs.push_back(b);
  }
  return sky;
}

// The direction e must have unit length, as the dot products below are taken as cosines and sines.
// Dipole, band and blobs are each added to the base, so where they overlap their values sum.
double sim_sky_xyz(const SimSky& sky, const std::array<double, 3>& e) {
  double v = sky.base;
  if (sky.dipole != 0.0) v += sky.dipole * dot(e, unit_radec(sky.dipole_ra, sky.dipole_dec));
  if (sky.band != 0.0) {
    double s = dot(e, unit_radec(sky.band_pole_ra, sky.band_pole_dec));
    // Rounding can carry the product of two unit vectors slightly past 1, where asin would return
    // NaN and spoil the pixel.
    s = std::max(-1.0, std::min(1.0, s));
    // The latitude above the band's plane is measured in units of the band width, so a point one
    // width away gets exp(-0.5), about 0.61 of the band's value.
    const double b = std::asin(s) / kDeg / sky.band_width;
    v += sky.band * std::exp(-0.5 * b * b);
  }
  for (const SimBlob& blob : sky.blobs) {
    const std::array<double, 3> c = unit_radec(blob.ra, blob.dec);
    const double cosa = dot(e, c);
    // The cosine falls as the angle grows, so a smaller cosine means a point farther than 8 sigma.
    // For sigma 0.5 that is 4 degrees. Distant blobs are skipped here before the square root and
    // arcsine are needed.
    if (cosa < std::cos(8.0 * blob.sigma * kDeg)) continue;  // below 1e-14 of the peak
    const double dx = e[0] - c[0], dy = e[1] - c[1], dz = e[2] - c[2];
    // The angle is taken from the chord between the two unit vectors because the arccosine of a
    // value near 1 loses most of its digits, just where the blob is brightest.
    const double chord = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double a = 2.0 * std::asin(std::min(1.0, 0.5 * chord)) / kDeg / blob.sigma;
    v += blob.amplitude * std::exp(-0.5 * a * a);
  }
  return v;
}

double sim_sky_value(const SimSky& sky, double ra_deg, double dec_deg) {
  return sim_sky_xyz(sky, unit_radec(ra_deg, dec_deg));
}

// ---- options ------------------------------------------------------------------------------------

std::string sim_usage() {
  return "usage: zelk_sim OUT_DIR [options]\n"
         "   camera=2[,3..]     cameras 1-3 (default 2)\n"
         "   mode=2             readout mode 0-2 (default 2)\n"
         "   orbit=1030         first orbit with frames (orbits from 1001 on)\n"
         "   orbits=1           number of orbits\n"
         "   fraction=-0.2,1.2  orbital fractions covered (first and last orbit)\n"
         "   cadence=4          seconds between frames\n"
         "   seed=1             random seed\n"
         "   cosmic=1           mean cosmic-ray hits per frame\n"
         "   noise=1            noise added to the sky value (standard deviation)\n"
         "   blobs=8            point-like sources of the sky model (0-64)\n"
         "   sky=default|flat   sky model\n"
         "   drives=1           frame drives (1-16)\n"
         "   epoch=2004_200     day of the reference element set (YYYY_DOY)\n"
         "   format=fits|nic    frame files: gzip-compressed FITS (default) or legacy NIC\n"
         "                      (16-bit pixels; no pedestal or dark current in the header)\n";
}

// A word with "=" is an option, with up to two leading dashes allowed; a bare word is the output
// directory, accepted once. If a key is repeated the last value stays. Bad input stops the program
// through fail, so a returned value has passed the checks.
SimOptions sim_parse_options(std::span<const std::string> args) {
  SimOptions o;
  auto number = [](const std::string& key, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be used up by strtod: "4x" leaves the x behind and is refused, and so
    // are an empty text, inf and nan.
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(v)) {
      fail(key, "bad value " + text);
    }
    return v;
  };
  auto integer = [&](const std::string& key, const std::string& text, long lo, long hi) {
    const double v = number(key, text);
    // The limits are compared as doubles before the conversion, so a huge value cannot overflow
    // the long. Whole numbers in other spellings pass, such as 4e0 for 4.
    if (v != std::floor(v) || v < double(lo) || v > double(hi)) {
      fail(key, "value out of range: " + text);
    }
    return static_cast<long>(v);
  };
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
      if (c == ',') {
        parts.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    // The last part is added even when it is empty, and empty parts inside are kept too. A list
    // such as "2,,3" thus reaches the number check and is refused instead of losing an entry
    // silently.
    parts.push_back(cur);
    return parts;
  };
  for (const std::string& raw : args) {
    std::string word = raw;
    if (word.rfind("--", 0) == 0) {
      word = word.substr(2);
    } else if (word.rfind('-', 0) == 0) {
      word = word.substr(1);
    }
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
      if (word == "help") {
        std::fputs(sim_usage().c_str(), stdout);
        std::exit(0);
      }
      // The original word is tested here, since the dashes are already gone from word: a dashed
      // word without "=" must not become the output directory, nor may a second bare word replace
      // the first.
      if (raw.rfind('-', 0) == 0 || !o.out_dir.empty()) fail(raw, "unknown option");
      o.out_dir = raw;
      continue;
    }
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "camera") {
      // The default camera is dropped first. Duplicates are skipped and the list is sorted, so
      // "3,2,3" gives 2, 3; the order of typing therefore has no influence on the order of the
      // random draws.
      o.cameras.clear();
      for (const std::string& p : split(value)) {
        const int c = static_cast<int>(integer(key, p, 1, 3));
        if (std::find(o.cameras.begin(), o.cameras.end(), c) == o.cameras.end()) {
          o.cameras.push_back(c);
        }
      }
      std::sort(o.cameras.begin(), o.cameras.end());
    } else if (key == "mode") {
      o.mode = static_cast<int>(integer(key, value, 0, 2));
    } else if (key == "orbit") {
      // The first listed orbit itself is refused because the fraction may begin at -1, one full
      // orbit before the one named here.
      o.orbit = static_cast<int>(integer(key, value, SIM__FIRST_LISTED_ORBIT + 1, 999999));
    } else if (key == "orbits") {
      o.orbits = static_cast<int>(integer(key, value, 1, 1000));
    } else if (key == "fraction") {
      const std::vector<std::string> p = split(value);
      if (p.size() != 2) fail(key, "needs two values: " + value);
      o.frac_begin = number(key, p[0]);
      o.frac_end = number(key, p[1]);
      // The upper limit of 2 agrees with the two extra orbit starts that zelk_sim_write demands
      // after the last orbit.
      if (o.frac_begin < -1.0 || o.frac_end > 2.0 || o.frac_begin > o.frac_end) {
        fail(key, "value out of range: " + value);
      }
    } else if (key == "cadence") {
      o.cadence = static_cast<int>(integer(key, value, 1, 86400));
    } else if (key == "seed") {
      o.seed = static_cast<std::uint64_t>(integer(key, value, 0, 2000000000L));
    } else if (key == "cosmic") {
      o.cosmic = number(key, value);
      if (o.cosmic < 0.0 || o.cosmic > 50.0) fail(key, "value out of range: " + value);
    } else if (key == "noise") {
      o.noise = number(key, value);
      if (o.noise < 0.0) fail(key, "value out of range: " + value);
    } else if (key == "blobs") {
      o.blobs = static_cast<int>(integer(key, value, 0, SIM__BLOBS));
    } else if (key == "sky") {
      if (value == "flat") {
        o.flat_sky = true;
      } else if (value == "default") {
        o.flat_sky = false;
      } else {
        fail(key, "unknown sky " + value);
      }
    } else if (key == "drives") {
      o.drives = static_cast<int>(integer(key, value, 1, FRM__DRIVES));
    } else if (key == "format") {
      if (value == "fits") {
        o.format = SimFrameFormat::fits;
      } else if (value == "nic") {
        o.format = SimFrameFormat::nic;
      } else {
        fail(key, "unknown frame format " + value);
      }
    } else if (key == "epoch") {
      // The length and the underscore are checked first so that both substr calls cut complete
      // fields.
      if (value.size() != 8 || value[4] != '_') fail(key, "not YYYY_DOY: " + value);
      o.epoch_year = static_cast<int>(integer(key, value.substr(0, 4), 1990, 2049));
      o.epoch_doy = static_cast<int>(integer(key, value.substr(5), 1, 366));
    } else {
      fail(raw, "unknown option");
    }
  }
  if (o.out_dir.empty()) fail("OUT_DIR", "missing; " + sim_usage().substr(0, 30));
  return o;
}

// ---- camera side --------------------------------------------------------------------------------

std::vector<SimFovPixel> sim_fov_table(int camera, int mode) {
  // Binning doubles with each mode. Mode 2 has nbin 4, so the frame is 318 by 64 and the columns
  // run from 6 to 316.
  const int nbin = 1 << mode;
  const int nx = 1272 / nbin, ny = 256 / nbin;
  // The map maker's column range: 22..1263 unbinned, 20 / nbin + 1 .. 1264 / nbin binned.
  const int i0 = mode == 0 ? 22 : 20 / nbin + 1, i1 = mode == 0 ? 1263 : 1264 / nbin;
  const std::array<double, 4> margins = {0.0, 0.0, 0.0, 0.0};
  std::vector<SimFovPixel> table;
  for (int j = 1; j <= ny; ++j) {
    for (int i = i0; i <= i1; ++i) {
      double x = i, y = j, r = 0.0, phi = 0.0, rr = 0.0;
      zelk_axis_ccd(2, camera, mode, x, y, r, phi, rr);
      if (!zelk_inside_fov(camera, mode, margins, r, phi)) continue;
      // The border columns and rows take part in the loop and are dropped here, so the table holds
      // nothing from them and the frames keep their plain background there.
      if (i == i0 || i == i1 || j == 1 || j == ny) continue;  // ditched by the map maker
      SimFovPixel p;
      // Pixels count from 1 along the rows: in mode 2, column 10 of row 3 has index 2 * 318 + 10 =
      // 646. Users of the table subtract 1 before indexing a vector.
      p.index = (j - 1) * nx + i;
      double cx = 0, cy = 0, cz = 0, phi_c = 0, theta_c = 0;
      zelk_axis_cam(0, camera, mode, r, phi, cx, cy, cz, phi_c, theta_c);
      p.c = {cx, cy, cz};
      // The frame loop divides the sky value by this factor, so multiplying a corrected pixel by
      // it gives the sky value back.
      p.geometric = static_cast<float>((1.0 - 0.0092 * theta_c) * rr / cz);
      table.push_back(p);
    }
  }
  return table;
}

// Chains the attitude, the camera's mounting and the QORQA rotation, in that order; rotations do
// not commute, so the factors cannot be swapped. The camera number counts from 1. The second
// product has q as both operand and result, which quaternion_multiply must allow.
quaternion sim_equ2cam(const quaternion& quat, int camera) {
  quaternion q;
  quaternion_multiply(quat, QCAM[static_cast<std::size_t>(camera - 1)], q);
  quaternion_multiply(q, QORQA, q);
  return q;
}

// Goes the opposite way to sim_equ2cam by inverting its quaternion. The result is scaled to unit
// length, so neither c nor the quaternion has to be exactly normalised.
std::array<double, 3> sim_cam2equ(const quaternion& quat, int camera,
                                  const std::array<double, 3>& c) {
  quaternion q = sim_equ2cam(quat, camera);
  quaternion_inverse(q, q);
  double x = c[0], y = c[1], z = c[2];
  quaternion_rotate_xyz(q, x, y, z);
  const double n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

std::vector<float> sim_cal_pattern(int camera, int mode) {
  const int nx = 1272 >> mode, ny = 256 >> mode;
  std::vector<float> p(static_cast<std::size_t>(nx * ny));
  // Column stripes and steps every 16 rows: a pattern that repeats row by row compresses well.
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      // Integer division makes the row steps. For camera 2, column 9 of row 17 gets 20 + 4 + 0.5 +
      // 0.25 = 24.75. The values are multiples of 0.25, which a float holds exactly.
      p[static_cast<std::size_t>((j - 1) * nx + i - 1)] =
          static_cast<float>(20.0 + 2.0 * camera + 0.5 * (i % 8) + 0.25 * ((j - 1) / 16));
    }
  }
  return p;
}

std::vector<float> sim_orb_pattern(int camera, int mode, int orbit) {
  const int nx = 1272 >> mode, ny = 256 >> mode;
  std::vector<float> p(static_cast<std::size_t>(nx * ny));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      // The value depends on column, camera and orbit, not on the row, and repeats after four
      // orbits. Camera 3 in orbit 1030 has 1.5 + 0.5 + 0.125 = 2.125 in column 1.
      p[static_cast<std::size_t>((j - 1) * nx + i - 1)] =
          static_cast<float>(0.5 * camera + 0.25 * (orbit % 4) + 0.125 * (i % 4));
    }
  }
  return p;
}

std::vector<float> sim_glare_map(int camera, int mode) {
  const int nx = 1272 >> mode, ny = 256 >> mode;
  std::vector<float> g(static_cast<std::size_t>(nx * ny));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      // Taking the position as a fraction of the frame gives the same glare shape in each mode. It
      // is strongest at the low columns and falls by exp(-4) towards the last one, while the last
      // row has about twice the value of the first.
      const double u = double(i) / nx, v = double(j) / ny;
      g[static_cast<std::size_t>((j - 1) * nx + i - 1)] =
          static_cast<float>((4.0 + camera) * std::exp(-4.0 * u) * (0.5 + 0.5 * v));
    }
  }
  return g;
}

std::vector<float> sim_glare_table() {
  std::vector<float> t(static_cast<std::size_t>(SIM__GLARE_NX * SIM__GLARE_NY));
  for (int iy = 1; iy <= SIM__GLARE_NY; ++iy) {
    for (int ix = 1; ix <= SIM__GLARE_NX; ++ix) {
      // Both indices count from 1. The frame loop uses the same index formula when it looks up the
      // amplitude, so the two must change together.
      t[static_cast<std::size_t>((iy - 1) * SIM__GLARE_NX + ix - 1)] =
          static_cast<float>(0.5 + 0.004 * ix + 0.001 * iy);
    }
  }
  return t;
}

bool sim_glare_removed(int camera, int mode) {
  // Camera 1 has no glare in its frames, camera 2 has it in modes 0 and 2, and camera 3 in each
  // mode. The glare map file is written in either case.
  return camera == 3 || (camera == 2 && mode != 1);
}

std::vector<float> sim_flat_image(int camera) {
  std::vector<float> f(static_cast<std::size_t>(SIM__FLAT_WIDTH * SIM__FLAT_ROWS));
  for (int y = 1; y <= SIM__FLAT_ROWS; ++y) {
    for (int x = 1; x <= SIM__FLAT_WIDTH; ++x) {
      // The ripple reaches at most 0.04 times the camera number, 0.12 for camera 3, so the flat
      // stays well above zero and can be divided by.
      f[static_cast<std::size_t>((y - 1) * SIM__FLAT_WIDTH + x - 1)] = static_cast<float>(
          1.0 + 0.04 * camera * std::sin(x / 150.0) * std::cos(y / 60.0) + 0.02 * (x / 1280.0));
    }
  }
  return f;
}

// Samples the flat image at every fourth column and row and repeats each sample over a block of s
// by s pixels. In mode 1, s is 2: for camera 2, pixel (5, 3) falls in block (3, 2) and reads the
// image at x = 2 + 8 = 10, y = 11 + 4 = 15. The largest positions are x = 1270 and y = 269, so the
// flat image must be at least that big. Modes above 2 would make s zero.
std::vector<float> sim_lsff(int camera, int mode) {
  static constexpr std::array<int, 3> xoff = {2, 2, 2}, yoff = {17, 11, 13};
  const std::vector<float> image = sim_flat_image(camera);
  const int s = 4 >> mode;
  const int nx = 318 * s, ny = 64 * s;
  std::vector<float> l(static_cast<std::size_t>(nx * ny));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      const int c = (i - 1) / s + 1, r = (j - 1) / s + 1;
      const int x = xoff[static_cast<std::size_t>(camera - 1)] + 4 * (c - 1);
      const int y = yoff[static_cast<std::size_t>(camera - 1)] + 4 * (r - 1);
      float v = image[static_cast<std::size_t>((y - 1) * SIM__FLAT_WIDTH + x - 1)];
      // A zero flat value would wipe out the signal when multiplied in and could not be divided
      // out again, so it counts as 1.
      if (v == 0.0f) v = 1.0f;
      l[static_cast<std::size_t>((j - 1) * nx + i - 1)] = v;
    }
  }
  return l;
}

double sim_reader_scale(int camera, int mode, std::string_view ctime_text) {
  // Plain text comparison follows time order because the fields have fixed width and run from year
  // to second. Both bounds are exclusive, and this window applies to each camera, ahead of the
  // camera 3 rule. The frame loop divides by the result, so 1 / 0.75 stores three quarters of the
  // pixel value and 0.5 stores twice the value.
  if (ctime_text > "2003_353_140000" && ctime_text < "2003_353_170000") return 1.0 / 0.75;
  if (camera == 3 && mode == 1 && ctime_text > "2005_055_173000") return 0.5;
  return 1.0;
}

// ---- the database -------------------------------------------------------------------------------

HDR sim_nic_header(const SimNicFields& f) {
  HDR hdr;  // all 0: Venus, the FLAGS bits other than the shutter, pedestal and dark current
  hdr.slot(HDR_BITPIX) = 16;
  hdr.slot(HDR_NX) = f.nx;
  hdr.slot(HDR_NY) = f.ny;
  hdr.slot(HDR_FRAME_NR) = f.frame_nr;
  hdr.slot(HDR_CAMERA) = f.camera;
  hdr.slot(HDR_ROI_MAP) = 0;
  hdr.slot(HDR_MODE) = f.mode;
  hdr.slot(9) = 1;  // the size entries are filled: the reader need not fix them
  hdr.slot(HDR_SHUTTER) = 1;
  hdr.slot(HDR_N_DATA) = static_cast<double>(f.nx) * f.ny;
  hdr.slot(HDR_TIME_DAY) = f.t.day;
  hdr.slot(HDR_TIME_OF_DAY) = f.t.tod;
  hdr.slot(HDR_EXPOSURE) = 4;
  // Rounded here because the caller passes the full double; the attitude and the Sun and Moon
  // vectors arrive already rounded.
  hdr.slot(HDR_RA) = header_value(f.ra);
  hdr.slot(HDR_DEC) = header_value(f.dec);
  hdr.slot(HDR_ANGLE) = 0.0;
  for (int k = 0; k < 4; ++k) {
    // The same attitude goes into both quaternion groups, as it does in the FITS header.
    hdr.slot(HDR_QUAT + k) = f.quat[static_cast<std::size_t>(k)];
    hdr.slot(HDR_RQUAT + k) = f.quat[static_cast<std::size_t>(k)];
  }
  for (int k = 0; k < 3; ++k) {
    hdr.slot(HDR_SUN + k) = f.sun[static_cast<std::size_t>(k)];
    hdr.slot(HDR_MOON + k) = f.moon[static_cast<std::size_t>(k)];
  }
  hdr.slot(HDR_OBS_FRAM) = 0;
  hdr.slot(HDR_CR_HITS) = f.hits;
  hdr.slot(HDR_ATTITUDE) = 1.0;
  hdr.slot(HDR_CCD_TEMP) = -60.0;
  hdr.slot(HDR_BAD_DATA) = 0.0;
  zelk_hdr_set_str(-HDR_TLM_FILE, hdr, "zelk_sim.tlm");
  zelk_hdr_set_str(-HDR_L1A_FILE, hdr, "zelk_sim.l1a");
  hdr.slot(HDR_L1A_PNTR) = f.frame_nr;
  return hdr;
}

namespace {

// What one camera needs for the whole run, computed once before the frame loop. The image and base
// buffers are reused from frame to frame, so each frame has to fill the image completely before
// adding to it.
struct CameraState {
  int camera = 0;
  std::vector<SimFovPixel> fov;
  std::vector<float> cal;      // closed-shutter pattern of the mode
  std::vector<float> lsff;
  std::vector<float> glare;
  bool glare_on = false;
  std::vector<float> image;    // the frame being written
  std::vector<double> base;    // pattern part of every pixel: PATTERN (cal + orbital)
  // Tells which orbit the base belongs to: 0 means no orbital pattern is included, and -1, which
  // matches neither case, forces the first fill.
  int base_orbit = -1;
};

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) fail(std::string("#") + path.string(), "could not write");
}

}  // namespace

// The steps depend on each other through files and environment names: the element sets must exist
// before they are propagated, the orbit list before OrbitTable is used, and the drive directories
// before frames are stored. The result collects the environment, the orbit range and the frame
// files, from which sim_env_text makes its text.
SimResult zelk_sim_write(const SimOptions& o) {
  namespace fs = std::filesystem;
  SimResult result;
  std::error_code ec;
  fs::create_directories(o.out_dir, ec);
  // Absolute paths go into the environment values, so env.sh works from any directory.
  const fs::path root = fs::absolute(o.out_dir);
  const fs::path ephem = root / "ephem", db = root / "db", orqa = root / "orqa",
                 tub = root / "tub", temp = root / "temp", truth = root / "truth";
  for (const fs::path& d : {ephem / "sgp", ephem / "zelk", db / "cal", db / "orb",
                            orqa / "camera" / "idl" / "toolbox", tub, temp, truth}) {
    fs::create_directories(d, ec);
    if (ec) fail(std::string("#") + d.string(), "could not create");
  }
  set_env(result.env, "EPHEM", ephem.string());
  set_env(result.env, "ZELKDB", db.string());
  set_env(result.env, "ZELK_ORQA", orqa.string());
  set_env(result.env, "TUB", tub.string());
  set_env(result.env, "TEMP", temp.string());

  // Element sets: one a day from SIM__MARGIN_DAYS before the reference epoch to well after the
  // last orbit asked for (about 14.16 orbits a day, the first listed orbit near the first set).
  const SimOrbit orbit;
  const int last_orbit = o.orbit + o.orbits - 1;
  // Dividing by 14, a little less than the real number of orbits a day, errs towards more days. A
  // last orbit 40 past the first listed one gives ceil(42 / 14) = 3 days.
  const int days_after =
      static_cast<int>(std::ceil((last_orbit + 2 - SIM__FIRST_LISTED_ORBIT) / 14.0)) -
      SIM__MARGIN_DAYS + SIM__MARGIN_DAYS;
  {
    std::string text;
    text += "zelk_sim element sets of satellite 61574\n";
    text += "sun-synchronous orbit near 840 km, one set a day\n";
    text += "written by zelk_sim\n\n\n";
    int number = 1;
    for (int k = -SIM__MARGIN_DAYS; k <= days_after; ++k) {
      const auto [l1, l2] = tle_lines(orbit, o.epoch_year, o.epoch_doy, k, number++);
      text += l1 + "\n" + l2 + "\n";
    }
    text += "<End of file>\n";
    write_text(ephem / "sgp" / "sat61574.txt", text);
  }
  // Stands after the names are set and the element file is written, and before the first reader
  // below, so that the lookups can find this run's files.
  logical_names_reset();

  ElementFile eph;
  time2 t_first_set;
  {
    std::int32_t year = o.epoch_year;
    time2 ydoy{o.epoch_doy, 0};
    time2ydoy(1, t_first_set, year, ydoy);
    // Matches the first set written above, k = -SIM__MARGIN_DAYS at 0 h, so that millisecond 0 of
    // the search is the epoch of that set.
    t_first_set.day -= SIM__MARGIN_DAYS;
  }
  const std::int32_t day0 = t_first_set.day;
  const long long span_ms = static_cast<long long>(days_after + SIM__MARGIN_DAYS + 1) * kMsPerDay;

  // Orbit starts: the ascending-node crossings of the propagated orbit.
  std::vector<time2> starts;
  {
    auto z_at = [&](long long ms) {
      std::array<double, 6> rr{};
      if (!eph.time2zelk_eph(at_ms(day0, ms), rr, true)) fail("ephemeris", "no element sets");
      return rr[2];
    };
    // An upward crossing comes once in about 101 minutes and the satellite stays north for about
    // half of that, so samples a minute apart cannot step over one.
    constexpr long long step = 60000;
    double zprev = z_at(0);
    for (long long ms = step; ms <= span_ms; ms += step) {
      const double z = z_at(ms);
      // Negative on one side and zero or above on the other: a sample that falls exactly on zero
      // is counted once.
      if (zprev < 0.0 && z >= 0.0) {
        long long lo = ms - step, hi = ms;
        // The bisection keeps z negative at lo and not negative at hi. Sixteen halvings bring
        // 60000 ms down to 1 ms, and hi is then the first millisecond at or past the node.
        while (hi - lo > 1) {
          const long long mid = lo + (hi - lo) / 2;
          if (z_at(mid) < 0.0) {
            lo = mid;
          } else {
            hi = mid;
          }
        }
        starts.push_back(at_ms(day0, hi));
      }
      zprev = z;
    }
    // The last orbit has index last_orbit - SIM__FIRST_LISTED_ORBIT, so this size guarantees two
    // more starts after its own. They are needed because the fraction may run up to 2.0, the start
    // of the second orbit after it.
    if (static_cast<int>(starts.size()) < last_orbit - SIM__FIRST_LISTED_ORBIT + 3) {
      fail("orbit " + std::to_string(last_orbit), "beyond the orbits written");
    }
    std::string text;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%6d  %s\n",
                    SIM__FIRST_LISTED_ORBIT + static_cast<int>(i),
                    ctime2str("YYYY_DOY_hhmmssfff", starts[i]).c_str());
      text += buf;
    }
    write_text(ephem / "zelk" / "zelk_sgp4_orbits.txt", text);
  }
  // Created only now, since the list of orbit starts has just been written.
  OrbitTable orbits;

  // Frame times: whole seconds from (orbit, frac_begin) to (last orbit, frac_end).
  time2 tbeg, tend;
  orbits.zelk_orbit_time2(o.orbit, o.frac_begin, tbeg);
  orbits.zelk_orbit_time2(last_orbit, o.frac_end, tend);
  tbeg = time2standardize(tbeg);
  // Frame names carry whole seconds, so the start is moved up to the next one: 250 ms past a
  // second becomes the following second. Standardizing again takes care of a step over midnight.
  if (tbeg.tod % 1000 != 0) tbeg = time2standardize(time2{tbeg.day, tbeg.tod + 1000 - tbeg.tod % 1000});
  // The frame at tbeg itself counts. A span of 10 s with a cadence of 4 gives 10000 / 4000 = 2,
  // plus 1, so frames at 0, 4 and 8 s. A range that ends before the rounded start gives no frames.
  const long long nframes = ms_between(tbeg, tend) < 0
                                ? 0
                                : ms_between(tbeg, tend) / (1000LL * o.cadence) + 1;
  result.first_orbit = o.orbit;
  result.last_orbit = last_orbit;

  // Drives: the days of the frames split among the drives; the first drive reaches back to the
  // first element set, the last one forward to the last, so every listed day has a drive.
  const std::int32_t fday0 = time2standardize(tbeg).day;
  const std::int32_t fday1 =
      time2standardize(at_ms(tbeg.day, tbeg.tod + (nframes > 0 ? nframes - 1 : 0) * 1000LL * o.cadence)).day;
  const std::int32_t end_day = day0 + static_cast<std::int32_t>(span_ms / kMsPerDay) + 1;
  std::vector<std::int32_t> drive_start(static_cast<std::size_t>(o.drives + 1));
  {
    const int ndays = fday1 - fday0 + 1;
    // Rounded up so that the drives cover the days: 5 days on 2 drives make chunks of 3 and 2.
    // With more drives than days each chunk is one day and the later drives stay empty.
    const int chunk = std::max(1, (ndays + o.drives - 1) / o.drives);
    drive_start[0] = day0;
    for (int k = 1; k < o.drives; ++k) drive_start[static_cast<std::size_t>(k)] = fday0 + k * chunk;
    // When there are many drives the last start may lie beyond the element sets; the maximum keeps
    // its end after its start.
    drive_start[static_cast<std::size_t>(o.drives)] =
        std::max(end_day, drive_start[static_cast<std::size_t>(o.drives - 1)] + 1);
    std::string text = "; drive  start      end\n";
    for (int k = 1; k <= o.drives; ++k) {
      const fs::path d = root / (std::string("drive") + std::to_string(k));
      fs::create_directories(d, ec);
      set_env(result.env, std::string("ZELKDB") + std::to_string(k), d.string());
      set_env(result.env, std::string("ZELKDC") + std::to_string(k), d.string());
      auto ydoy = [](std::int32_t day) {
        time2 t{day, 0}, yd;
        std::int32_t y = 0;
        time2ydoy(0, t, y, yd);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%4d %03d", y, yd.day);
        return std::string(buf);
      };
      char buf[80];
      // The end written for a drive is the start of the next one, so it is the first day no longer
      // on it. drive_of applies the same rule.
      std::snprintf(buf, sizeof buf, "%3d  %s  %s\n", k,
                    ydoy(drive_start[static_cast<std::size_t>(k - 1)]).c_str(),
                    ydoy(drive_start[static_cast<std::size_t>(k)]).c_str());
      text += buf;
    }
    write_text(orqa / "camera" / "idl" / "toolbox" / "zelk_drives.txt", text);
  }
  // Repeated because the drive names were added to the environment after the first reset.
  logical_names_reset();
  auto drive_of = [&](std::int32_t day) {
    for (int k = 1; k <= o.drives; ++k) {
      if (day >= drive_start[static_cast<std::size_t>(k - 1)] &&
          day < drive_start[static_cast<std::size_t>(k)]) {
        return k;
      }
    }
    return o.drives;
  };

  const int mode = o.mode;
  const int nx = 1272 >> mode, ny = 256 >> mode;
  const long npix = static_cast<long>(nx) * ny;

  // Calibration inputs.
  const time2 tcal{fday0 - 1, 0};
  const std::string cal_time = ctime(tcal);
  std::vector<CameraState> cams;
  for (int camera : o.cameras) {
    const std::string cc = std::to_string(camera);
    const std::string cal_name = std::string("c") + cc + "cal_" + cal_time;
    {
      FitsFile f{std::string(kRoutine)};
      f.create((db / "cal" / (cal_name + ".fts.gz")).string(), true);
      // Six images in a fixed order, the three modes for mask 0 and then for mask 1, with the same
      // pattern for both masks. The modes are all written, whichever one the run uses, and the
      // keys go with the unbinned image of each group.
      for (int mask = 0; mask <= 1; ++mask) {
        for (int m = 0; m <= 2; ++m) {
          write_float_image(f, sim_cal_pattern(camera, m), 1272 >> m, 256 >> m);
          if (m != 0) continue;
          f.write_key("NAME", cal_name, "pattern name");
          const std::string frames[3] = {std::string("c") + cc + "m0_" + cal_time, std::string("c") + cc + "m1_" + cal_time,
                                         std::string("c") + cc + "m2_" + cal_time};
          f.write_keys("FRAME", 1, 3, frames, "frames the pattern was made from");
          f.write_key("T_BEG", cal_time);
          f.write_key("T_END", cal_time);
          f.write_key("DARK_VAL", double(SIM__CAL_DARK), "dark current of the pattern");
          f.write_key("CCD_TEMP", true);
          f.write_key("N_CRAYS", 0);
          f.write_key("ZELK_CAL", 1.0, "pattern version");
        }
      }
      f.close();
    }
    {
      FitsFile f{std::string(kRoutine)};
      f.create((db / (std::string("c") + cc + "_clsff.fts.gz")).string(), true);
      write_float_image(f, sim_flat_image(camera), SIM__FLAT_WIDTH, SIM__FLAT_ROWS);
      f.close();
    }
    {
      FitsFile f{std::string(kRoutine)};
      f.create((db / (std::string("c") + cc + "m" + std::to_string(mode) + "_glare_map.fts.gz")).string(), true);
      write_float_image(f, sim_glare_map(camera, mode), nx, ny);
      f.close();
    }
    CameraState s;
    s.camera = camera;
    s.fov = sim_fov_table(camera, mode);
    // From here on the state is filled by the same functions that made the files above, so the
    // corrections stored on disk match what the frames contain.
    s.cal = sim_cal_pattern(camera, mode);
    s.lsff = sim_lsff(camera, mode);
    s.glare = sim_glare_map(camera, mode);
    s.glare_on = sim_glare_removed(camera, mode);
    s.image.assign(static_cast<std::size_t>(npix), 0.0f);
    s.base.assign(static_cast<std::size_t>(npix), 0.0);
    cams.push_back(std::move(s));
  }
  const std::vector<float> glare_table = sim_glare_table();
  {
    FitsFile f{std::string(kRoutine)};
    f.create((db / "glare_multiplier.fts.gz").string(), true);
    write_float_image(f, glare_table, SIM__GLARE_NX, SIM__GLARE_NY);
    // These are the same constants the frame loop uses to turn Sun angles into a table cell; a
    // change must reach both.
    f.write_key("CRPIX1", double(SIM__CRPIX1));
    f.write_key("CRPIX2", double(SIM__CRPIX2));
    f.write_key("CDELT1", double(SIM__CDELT1));
    f.write_key("CDELT2", double(SIM__CDELT2));
    f.close();
  }
  {
    FitsFile f{std::string(kRoutine)};
    f.create((db / "starmask.fts.gz").string(), true);
    // One block of zeros sized for the largest image serves the two smaller ones as well.
    std::vector<std::int32_t> zeros(3600 * 1200, 0);
    f.create_image(FITS_LONG_IMG, {3600, 1200});
    f.write_image(zeros.data(), 3600LL * 1200);
    for (int k = 0; k < 2; ++k) {
      f.create_image(FITS_LONG_IMG, {800, 800});
      f.write_image(zeros.data(), 800LL * 800);
    }
    f.close();
  }

  // Orbital patterns of camera 3 in mode 1: one per orbit touched by the frames.
  const bool orb_patterns = mode == 1 &&
                            std::find(o.cameras.begin(), o.cameras.end(), 3) != o.cameras.end();
  auto orb_name = [&](int n) {
    time2 t;
    orbits.zelk_orbit_time2(n, 0.0, t);
    return std::string("c3orb_") + ctime(time2standardize(t));
  };
  if (orb_patterns) {
    std::int32_t n0 = 0, n1 = 0;
    double f0 = 0, f1 = 0;
    orbits.zelk_orbit2(tbeg, n0, f0);
    orbits.zelk_orbit2(tend, n1, f1);
    // Runs over the orbits at both ends of the frame range, so that each orbit number found in the
    // frame loop has its pattern file.
    for (int n = n0; n <= n1; ++n) {
      FitsFile f{std::string(kRoutine)};
      const std::string name = orb_name(n);
      f.create((db / "orb" / (name + ".fts.gz")).string(), true);
      write_float_image(f, sim_orb_pattern(3, 1, n), 636, 128);
      f.write_key("NAME", name);
      f.write_key("ORBIT", n);
      f.write_key("MIN_NAME", orb_name(n - 1));
      f.write_key("MIN_ORB", n - 1);
      f.write_key("CAL_NAME", std::string("c3cal_") + cal_time);
      f.write_key("ZELK_ORB", 1.0);
      f.close();
    }
  }

  // The sky and its truth file.
  const SimSky sky = sim_default_sky(o.seed, o.blobs, o.flat_sky);
  {
    std::ostringstream t;
    t << "# zelk_sim sky model: value = base + dipole (e.d) + band exp(-0.5 (b/width)^2)"
         " + sum amp exp(-0.5 (a/sigma)^2)\n";
    // Seventeen significant digits let a double be read back unchanged, so the model can be
    // rebuilt exactly from this file.
    t << "base " << fmt("%.17g", sky.base) << "\n";
    t << "dipole " << fmt("%.17g", sky.dipole) << " " << fmt("%.17g", sky.dipole_ra) << " "
      << fmt("%.17g", sky.dipole_dec) << "\n";
    t << "band " << fmt("%.17g", sky.band) << " " << fmt("%.17g", sky.band_pole_ra) << " "
      << fmt("%.17g", sky.band_pole_dec) << " " << fmt("%.17g", sky.band_width) << "\n";
    for (const SimBlob& b : sky.blobs) {
      t << "blob " << fmt("%.17g", b.ra) << " " << fmt("%.17g", b.dec) << " "
        << fmt("%.17g", b.amplitude) << " " << fmt("%.17g", b.sigma) << "\n";
    }
    t << "noise " << fmt("%.17g", o.noise) << "\n";
    t << "cosmic " << fmt("%.17g", o.cosmic) << "\n";
    t << "seed " << o.seed << "\n";
    write_text(truth / "sky_model.txt", t.str());
  }

  // Frames.
  SimRng rng(o.seed);
  std::string cosmic_text = "# frame column row value\n";
  const double sin1 = 0.01745240643728351;
  for (long long k = 0; k < nframes; ++k) {
    // Computed from the start time for each k, not by adding up steps; at_ms carries the
    // milliseconds into following days.
    const time2 t = at_ms(tbeg.day, tbeg.tod + k * 1000LL * o.cadence);
    const std::string ct = ctime(t);
    quaternion qsc;
    time2zelk_quaternion(eph, t, 1, 0, qsc);
    for (double& c : qsc) c = header_value(c);
    std::int32_t iorb = 0;
    double forb = 0.0;
    orbits.zelk_orbit2(t, iorb, forb);
    // Pedestal, dark current and Sun angle follow the orbital fraction, so they repeat each orbit.
    // The pedestal runs from 98 to 102 and the dark current from 10.5 to 13.5.
    const double phase = 2.0 * M_PI * forb;
    // Sun, Moon and Venus well outside the default exclusion boxes, Sun above the camera's x-y
    // plane so that glare applies.
    const double sun_tx = 75.0 + 5.0 * std::sin(phase), sun_ty = 35.0;
    auto body = [](double tx, double ty, double zsign) {
      // The angles are those between the z axis and the projections on the x-z and y-z planes, so
      // for the Sun the atan2 calls below recover tx and ty. A zsign of -1 turns the whole vector
      // round, which puts the Moon behind the camera.
      double x = std::tan(tx * kDeg), y = std::tan(ty * kDeg), z = 1.0;
      const double n = std::sqrt(x * x + y * y + 1.0);
      return std::array<double, 3>{header_value(zsign * x / n), header_value(zsign * y / n),
                                   header_value(zsign * z / n)};
    };
    const std::array<double, 3> sun = body(sun_tx, sun_ty, 1.0);
    const std::array<double, 3> moon = body(-60.0, 50.0, -1.0);
    const std::array<double, 3> venus = body(70.0, -40.0, 1.0);
    const double pedestal = header_value(100.0 + 2.0 * std::sin(phase));
    const double dark = header_value(12.0 + 1.5 * std::cos(phase));
    // The calibration pattern is stated for SIM__CAL_DARK, so it is scaled by the ratio of this
    // frame's dark current to that value.
    const double kdark = dark / double(SIM__CAL_DARK);

    for (CameraState& s : cams) {
      const int camera = s.camera;
      const std::string name =
          std::string("c") + std::to_string(camera) + "m" + std::to_string(mode) + "_" + ct;
      // PATTERN: the calibration pattern, plus the orbital pattern for camera 3 in mode 1.
      const bool with_orb = camera == 3 && mode == 1;
      // The base is rebuilt only when its orbit changes. Cameras without an orbital pattern
      // compare with 0 and so fill it once, on their first frame.
      if (s.base_orbit != (with_orb ? iorb : 0)) {
        std::vector<float> orbp;
        if (with_orb) orbp = sim_orb_pattern(3, 1, iorb);
        for (long h = 0; h < npix; ++h) {
          const std::size_t u = static_cast<std::size_t>(h);
          s.base[u] = with_orb ? double(s.cal[u] + orbp[u]) : double(s.cal[u]);
        }
        s.base_orbit = with_orb ? iorb : 0;
      }
      // Glare amplitude as the map maker finds it from the Sun angles.
      double g = 0.0;
      // The Sun must stand more than one degree above the camera's x-y plane, else the amplitude
      // stays 0 and the frame has no glare.
      if (s.glare_on && sun[2] > sin1) {
        const double thx = std::atan2(sun[0], sun[2]) / kDeg;
        const double thy = std::atan2(sun[1], sun[2]) / kDeg;
        // Rounds to the nearest table cell, counted from 1. Sun angles that fall outside the table
        // also leave the amplitude at 0.
        const long ix = std::lround(double(1.0f / SIM__CDELT1) * thx + double(SIM__CRPIX1));
        const long iy = std::lround(double(1.0f / SIM__CDELT2) * std::fabs(thy) + double(SIM__CRPIX2));
        if (ix >= 1 && ix <= SIM__GLARE_NX && iy >= 1 && iy <= SIM__GLARE_NY) {
          g = glare_table[static_cast<std::size_t>((iy - 1) * SIM__GLARE_NX + ix - 1)];
        }
      }
      for (long h = 0; h < npix; ++h) {
        const std::size_t u = static_cast<std::size_t>(h);
        // Covers the whole frame, so pixels outside the field of view hold pedestal and dark
        // current and nothing is left from the previous frame.
        s.image[u] = static_cast<float>(pedestal + kdark * s.base[u]);
      }
      const quaternion qe2c = sim_equ2cam(qsc, camera);
      quaternion qc2e;
      quaternion_inverse(qe2c, qc2e);
      dcm m;
      // One matrix per frame and camera replaces a quaternion rotation for each pixel. It is made
      // from the inverse, as the table directions go from camera to equatorial axes.
      quaternion_dcm(qc2e, m);
      for (const SimFovPixel& p : s.fov) {
        double x = p.c[0], y = p.c[1], z = p.c[2];
        dcm_rotate_xyz(m, x, y, z);
        const double n = std::sqrt(x * x + y * y + z * z);
        const std::array<double, 3> e = {x / n, y / n, z / n};
        double value = sim_sky_xyz(sky, e);
        if (o.noise > 0.0) value += o.noise * rng.normal();
        const std::size_t u = static_cast<std::size_t>(p.index - 1);
        // The map maker's corrections are applied backwards. A sky value of 100 with geometric
        // factor 0.8 and a glare of 1 gives 125 + 1 = 126; a flat of 1.05 makes it 132.3, to which
        // pedestal and scaled dark pattern are added.
        const double v = value / double(p.geometric) + g * double(s.glare[u]);
        s.image[u] = static_cast<float>(pedestal + kdark * s.base[u] + double(s.lsff[u]) * v);
      }
      const int hits = rng.poisson(o.cosmic);
      for (int c = 0; c < hits; ++c) {
        // Hits can fall anywhere in the frame, also outside the field of view. Two hits on one
        // pixel add up and are listed on separate lines.
        const long h = rng.below(npix);
        const double value = std::round(1000.0 + 4000.0 * rng.uniform());
        s.image[static_cast<std::size_t>(h)] += static_cast<float>(value);
        // The list counts columns and rows from 1: with 318 columns, h = 645 is column 10 of row
        // 3. The value noted is the one before the scale division below.
        cosmic_text += name + " " + std::to_string(h % nx + 1) + " " + std::to_string(h / nx + 1) +
                       " " + fmt("%.1f", value) + "\n";
      }
      const double scale = sim_reader_scale(camera, mode, ct);
      if (scale != 1.0) {
        // Comes last so that sky, background and hits are divided alike; a reader that multiplies
        // by the scale gets them back together.
        for (float& v : s.image) v = static_cast<float>(double(v) / scale);
      }

      // The frame file.
      const fs::path dir = root / (std::string("drive") + std::to_string(drive_of(t.day))) /
                           ct.substr(0, 8) / (std::string("c") + std::to_string(camera));
      fs::create_directories(dir, ec);
      const std::array<double, 3> bore = sim_cam2equ(qsc, camera, {0.0, 0.0, 1.0});
      double ra = std::atan2(bore[1], bore[0]) / kDeg;
      // atan2 returns -180 to 180 degrees, while the header holds right ascension from 0 to 360.
      if (ra < 0.0) ra += 360.0;
      const double dec = std::asin(std::max(-1.0, std::min(1.0, bore[2]))) / kDeg;
      if (o.format == SimFrameFormat::nic) {
        SimNicFields fields;
        // The number counts frame times from 1, so cameras that expose at the same time share it.
        fields.frame_nr = static_cast<int>(k + 1);
        fields.camera = camera;
        fields.mode = mode;
        fields.nx = nx;
        fields.ny = ny;
        fields.t = t;
        fields.ra = ra;
        fields.dec = dec;
        fields.quat = qsc;
        fields.sun = sun;
        fields.moon = moon;
        fields.hits = hits;
        const std::string path = (dir / (name + ".nic")).string();
        zelk_nic_write(path, s.image, nx, ny, sim_nic_header(fields));
        result.frame_files.push_back(path);
        ++result.frames;
        // The legacy file is complete here; the rest of the loop body builds the FITS header.
        continue;
      }
      const std::string path = (dir / (name + ".fts.gz")).string();
      FitsFile f{std::string(kRoutine)};
      f.create(path, true);
      f.create_image(FITS_FLOAT_IMG, {nx, ny});
      f.write_key("BZERO", 0, "no offset");
      f.write_key("FRAME_NR", static_cast<int>(k + 1));
      f.write_key("CAMERA", camera);
      f.write_key("ROI_MAP", 0);
      f.write_key("MODE", mode);
      f.write_key("N_DATA", static_cast<int>(npix));
      f.write_key("TIME", ct, "frame time YYYY_DOY_hhmmss");
      f.write_key("EXPOSURE", 4);
      f.write_key("RA", ra, "camera axis [deg]");
      f.write_key("DEC", dec);
      f.write_key("ANGLE", 0.0);
      f.write_keys("QUAT", 1, 4, qsc.data(), "spacecraft attitude");
      f.write_keys("RQUAT", 1, 4, qsc.data());
      f.write_keys("SUN", 1, 3, sun.data(), "Sun direction, camera frame");
      f.write_keys("MOON", 1, 3, moon.data());
      f.write_keys("VENUS", 1, 3, venus.data());
      f.write_key("OBS_FRAM", 0);
      f.write_key("BOS_CHAN", 0);
      f.write_key("FIXED_BI", 0);
      f.write_key("CORRUPT_", 0);
      f.write_key("CR_HITS", hits);
      f.write_key("ATTITUDE", 1.0);
      f.write_key("CCD_TEMP", -60.0);
      f.write_key("BAD_DATA", 0.0);
      // Shutter open (bit 12), pedestal and dark current available and good (bits 0, 1).
      f.write_key("FLAGS", (1 << 12) | 3);
      // Pedestal and dark current are the rounded values that went into the pixels, so subtracting
      // them leaves no residue from lost digits.
      f.write_key("PEDESTAL", pedestal);
      f.write_key("DARK_CUR", dark);
      f.write_key("SDARK003", dark);
      f.write_key("SDARK010", dark);
      f.write_key("DARK_AVE", dark);
      f.write_key("PED_SIGM", 1.0);
      f.write_key("DARK_SIG", 0.1);
      f.write_key("SQUARE", 0.0);
      f.write_key("CENTER", 0.0);
      f.write_key("N_PEDEST", 20);
      f.write_key("N_DARK_C", 20);
      f.write_key("N_SATURA", 0);
      f.write_key("N_POS_ME", 0);
      f.write_key("N_BIG_ME", 0);
      f.write_key("N_PIXSUM", 0);
      f.write_key("N_PIXDIF", 0);
      f.write_key("PIXSUM", 0.0);
      f.write_key("PIXDIF", 0.0);
      // Must be put together just like cal_name above, since it refers to the calibration file by
      // name.
      f.write_key("CAL_PATT", std::string("c") + std::to_string(camera) + "cal_" + cal_time);
      f.write_key("ORB_PATT", with_orb ? orb_name(iorb) : std::string(" "));
      f.write_key("VERSION", 1.0);
      f.write_key("TLM_FILE", "zelk_sim.tlm");
      f.write_key("L1A_FILE", "zelk_sim.l1a");
      f.write_key("L1A_PNTR", static_cast<int>(k + 1));
      f.write_image(s.image.data(), npix);
      f.close();
      result.frame_files.push_back(path);
      // Counts files, not times: 100 frame times with two cameras make 200.
      ++result.frames;
    }
  }
  write_text(truth / "cosmic_rays.txt", cosmic_text);
  // Written last, because its closing comment line gives the final number of frames.
  write_text(root / "env.sh", sim_env_text(result));
  return result;
}

namespace {
// A value as one shell word: as it is when it holds only safe characters, else single-quoted.
std::string shell_word(const std::string& v) {
  // An empty value is not taken as plain: it has to become '' to remain a word of its own.
  const bool safe = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
           c == '-' || c == '+' || c == ',' || c == ':';
  });
  if (safe) return v;
  std::string q = "'";
  for (char c : v) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting opened again: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}
}  // namespace

std::string sim_env_text(const SimResult& r) {
  std::string text;
  // The pairs come out in the order they were set, so if a name occurred twice the later value
  // would win, as with setenv.
  for (const auto& [name, value] : r.env) text += "export " + name + "=" + shell_word(value) + "\n";
  text += "export ZELK_SIM_FIRST_ORBIT=" + std::to_string(r.first_orbit) + "\n";
  text += "export ZELK_SIM_LAST_ORBIT=" + std::to_string(r.last_orbit) + "\n";
  text += "# orbits " + std::to_string(r.first_orbit) + " to " + std::to_string(r.last_orbit) +
          ", " + std::to_string(r.frames) + " frames\n";
  return text;
}

int zelk_sim_run(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Standard output carries only the lines to export; the readers' progress messages go to
  // standard error while the database is written.
  std::fflush(stdout);
  // The original standard output is kept under a second descriptor so that it can be put back. The
  // flush before it sends out text already buffered, which would otherwise end up on standard
  // error.
  const int saved = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  const SimOptions o = sim_parse_options(args);
  const SimResult r = zelk_sim_write(o);
  // Progress text still in the buffer must leave while descriptor 1 points to standard error;
  // flushed after the next line, it would mix with the export lines.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fputs(sim_env_text(r).c_str(), stdout);
  return 0;
}

}  // namespace zelk
