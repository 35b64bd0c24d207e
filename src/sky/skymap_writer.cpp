// The sky map file: equatorial and polar maps, their count maps, the low-resolution auxiliary
// maps and the bad-pixel map, in one gzip-compressed FITS file. The file is written inside a
// private temporary directory in its destination (made exclusively, registered as scratch so
// that a stop removes it), checked whole, made durable and renamed to its name only once it is
// complete and closed.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "fits/fits_file.h"
#include "orbit/orbit_table.h"
#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "os/gzip_check.h"
#include "os/handle_pool.h"
#include "os/private_temp_dir.h"
#include "sky/lowres_maps.h"
#include "sky/map_wcs.h"
#include "sky/sky_bin.h"
#include "sky/sky_map.h"
#include "support/angles.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/rounding.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

constexpr const char* ROUTINE = "qorm_fts";

// Stops on a failure to store the map file: what failed, with the file's name, then the reason
// (the system's text, "No space left on device" for a full disk) on a line of its own, so that
// a long file name does not cut it off.
[[noreturn]] void stop_storing(const std::string& file, const std::string& what,
                               const std::string& reason) {
  say(ROUTINE, "W", "#" + file, what);
  say_stop(ROUTINE, "E", "reason", reason);
}

// Gain reference: 2002 December 31, 0 h, and the inverse gains of cameras 1, 2, 3 there.
constexpr time2 ZERO_GAIN_TIME{1095, 0};
constexpr std::array<double, 3> INVERSE_ZERO_GAIN = {0.97, 1.0, 0.92};
constexpr std::array<double, 2> DSIGN = {1.0, -1.0};
constexpr std::array<const char*, 2> CPOLE = {"north", "south"};
constexpr std::array<const char*, 2> CSIGN = {"+", "-"};

double days_between(const time2& t, const time2& t0) {
  time2 d = time2delta(t, t0);
  double days = 0.0;
  time2day8(0, d, days);
  return days;
}

double gain_at(std::int32_t icam, const time2& t) {
  return 1.0 / INVERSE_ZERO_GAIN[std::size_t(icam - 1)] -
         0.01 * days_between(t, ZERO_GAIN_TIME) / 365.25;
}

double mjd_of(const time2& t) {
  time2 tt = t, p;
  time2mjd(0, tt, p);
  double d = 0.0;
  time2day8(0, p, d);
  return d;
}

// Degrees per bin; an empty map (0 bins per degree) is written with 0 rather than a division
// by zero that the library would refuse.
double per_bin(double sign, std::int32_t bins_per_degree) {
  return bins_per_degree == 0 ? 0.0 : sign / bins_per_degree;
}

void equatorial_sky_keys(FitsFile& f, const QormLayout& L) {
  write_equatorial_wcs(f, L.nx, L.crpix1, L.crpix2, per_bin(1.0, L.bins_per_degree));
}

void polar_sky_keys(FitsFile& f, const QormLayout& L, std::size_t p) {
  write_polar_wcs(f, p, L.CXPL_[p], L.CYPL_[p], per_bin(DSIGN[p], L.D_PL_[p]),
                  per_bin(1.0, L.D_PL_[p]));
}

std::string polar_title(std::size_t p) {
  return std::string("Map of ") + CPOLE[p] + " pole DEC=[" + CSIGN[p] + "50," + CSIGN[p] + "90]";
}

// Element of the first bin of pole p (0 north, 1 south) in XMG, IMG and JMG.
constexpr std::size_t pole_base(std::size_t p) {
  return std::size_t(polar_bin_name(SkyLevel(1), SKY_NORTH + std::int32_t(p), 1, 1) - 1);
}

// Whether the RA range [lo, hi] (across 0 when hi < lo) holds the angle a.
bool ra_contains(double lo, double hi, double a) {
  return lo <= hi ? (lo <= a && a <= hi) : (a >= lo || a <= hi);
}

// Moves rows r1..r2, columns c1..c2 (1-based) of a row-major map of `width` columns to its start,
// row by row. Every bin moves to an element at or before its own, so a forward copy is safe.
void crop(float* a, std::int32_t width, std::int32_t c1, std::int32_t c2, std::int32_t r1,
          std::int32_t r2) {
  std::size_t to = 0;
  for (std::int32_t j = r1; j <= r2; ++j) {
    const float* from = a + std::size_t(j - 1) * std::size_t(width) + std::size_t(c1 - 1);
    for (std::int32_t i = 0; i <= c2 - c1; ++i) a[to++] = from[i];
  }
}

}  // namespace

QormLayout SkyMap::zelk_qorm_scan() {
  const MapOptions& o = map_->options;
  MapArrays& arrays = map_->arrays;
  QormLayout L;
  const double RA_MIN = o.RA_MIN, RA_MAX = o.RA_MAX, DEC_MIN = o.DEC_MIN, DEC_MAX = o.DEC_MAX;

  // Equatorial map.
  std::int32_t i1 = nint(10.0 * RA_MIN + 1.0);
  std::int32_t i2 = nint(10.0 * RA_MAX);
  std::int32_t j1 = nint(10.0 * DEC_MIN + 601.0);
  std::int32_t j2 = nint(10.0 * DEC_MAX + 600.0);
  const std::int32_t i1_first = i1;
  if (i1 > i2) {
    // Across RA 0: every row starts at column i1, so RA counts on past 360 in the file.
    std::array<float, QORM__EQU_NX> work;
    for (float* a : {arrays.IMG.data(), arrays.XMG.data()}) {
      for (std::int32_t j = 0; j < QORM__EQU_NY; ++j) {
        float* row = a + std::size_t(j) * QORM__EQU_NX;
        std::size_t w = 0;
        for (std::int32_t i = i1; i <= QORM__EQU_NX; ++i) work[w++] = row[i - 1];
        for (std::int32_t i = 1; i < i1; ++i) work[w++] = row[i - 1];
        std::copy(work.begin(), work.end(), row);
      }
    }
    i2 = i2 + QORM__EQU_NX + 1 - i1;
    i1 = 1;
  }
  // A window reaching past Dec +-60 is narrowed to the rows the equatorial map has.
  j1 = std::max(j1, 1);
  j2 = std::min(j2, QORM__EQU_NY);
  L.nx = std::max(i2 - i1 + 1, 0);
  L.ny = std::max(j2 - j1 + 1, 0);
  L.n_equ = L.nx * L.ny;
  if (L.n_equ == 0) {
    L.nx = L.ny = 0;
    L.crpix1 = L.crpix2 = 0.0;
    L.bins_per_degree = 0;
  } else {
    if (L.n_equ != QORM__EQU_BINS) {
      crop(arrays.IMG.data(), QORM__EQU_NX, i1, i2, j1, j2);
      crop(arrays.XMG.data(), QORM__EQU_NX, i1, i2, j1, j2);
    }
    L.crpix1 = 0.5 - (i1_first - 1);
    L.crpix2 = 600.5 - (j1 - 1);
  }

  // Polar maps: the rectangle of polar bins around the window's part of each cap.
  for (std::size_t p = 0; p < 2; ++p) {
    const double s = DSIGN[p];
    const double ra = 10.0 * (90.0 - s * DEC_MIN);
    const double rb = 10.0 * (90.0 - s * DEC_MAX);
    const double outer = p == 0 ? ra : rb;
    std::int32_t ia = 0, ib = 0, ja = 0, jb = 0;
    bool first = true;
    for (double r : {ra, rb}) {
      for (double a : {RA_MIN, RA_MAX}) {
        double gx = 0.0, gy = 0.0;
        polar_grid(SkyLevel(1), r, a * DEG2RAD, gx, gy);
        const std::int32_t x = nint(gx);
        const std::int32_t y = nint(gy);
        if (first) {
          ia = ib = x;
          ja = jb = y;
          first = false;
        } else {
          ia = std::min(ia, x);
          ib = std::max(ib, x);
          ja = std::min(ja, y);
          jb = std::max(jb, y);
        }
      }
    }
    if (ra_contains(RA_MIN, RA_MAX, 0.0)) ib = nint(400.5 + outer);
    if (ra_contains(RA_MIN, RA_MAX, 90.0)) jb = nint(400.5 + outer);
    if (ra_contains(RA_MIN, RA_MAX, 180.0)) ia = nint(400.5 - outer);
    if (ra_contains(RA_MIN, RA_MAX, 270.0)) ja = nint(400.5 - outer);
    ia = std::max(ia, 1);
    ib = std::min(ib, QORM__POLE_N);
    if (ib < ia) ib = ia - 1;
    ja = std::max(ja, 1);
    jb = std::min(jb, QORM__POLE_N);
    if (jb < ja) jb = ja - 1;
    L.NXPL_[p] = ib - ia + 1;
    L.NYPL_[p] = jb - ja + 1;
    L.N_PL_[p] = L.NXPL_[p] * L.NYPL_[p];
    if (L.N_PL_[p] == 0) {
      L.NXPL_[p] = L.NYPL_[p] = 0;
      L.CXPL_[p] = L.CYPL_[p] = 0.0;
      L.D_PL_[p] = 0;
    } else if (L.N_PL_[p] == QORM__POLE_BINS) {
      L.CXPL_[p] = L.CYPL_[p] = 400.5;
      L.D_PL_[p] = 10;
    } else {
      crop(arrays.IMG.data() + pole_base(p), QORM__POLE_N, ia, ib, ja, jb);
      crop(arrays.XMG.data() + pole_base(p), QORM__POLE_N, ia, ib, ja, jb);
      L.CXPL_[p] = 401.5 - ia;
      L.CYPL_[p] = 401.5 - ja;
      L.D_PL_[p] = 10;
    }
  }
  return L;
}

namespace {

// The private directory next to the map file `file` that the temporary file is written in (the
// rename stays on one file system): made exclusively, mode 0700, so the file that the library
// creates by name inside it cannot be reached or replaced by anyone else. Its name says host and
// process: leftovers of runs of this host that no longer exist (a kill -9) are removed first.
// `lun` gets the directory's handle, registered as scratch so that a stop from here on removes
// the directory and the unfinished file; returns the temporary file's path.
std::string make_temp_place(const std::string& file, LunGuard& lun) {
  const std::size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  for (const std::string& stale : remove_stale_temp_dirs(dir)) {
    say(ROUTINE, "I", "stale",
        "removed, left by a run that no longer exists#" + stale.substr(stale.rfind('/') + 1));
  }
  say(ROUTINE, "I", "#" + file, "is skymap file");
  std::string private_dir;
  if (const int err = make_private_temp_dir(dir, private_dir)) {
    stop_storing(file, "cannot make a temporary directory", system_reason(err));
  }
  lun.reset(igetlun(private_dir));
  if (lun.get() == 0) {
    remove_private_temp_dir(private_dir);
    say_stop(ROUTINE, "E", "#" + file, "no file handle for the map file");
  }
  iscratchlun(lun.get());
  return private_dir + "/" + base;
}

// Creates the temporary file `temp` of the map file `file`; a failure stops the run.
void create_map_file(FitsFile& f, const std::string& file, const std::string& temp) {
  errno = 0;
  if (const int status = f.try_create(temp)) {
    const int err = errno;
    f.report(status, "W");
    stop_storing(file, "cannot create the map file", system_reason(err));
  }
}

// The run's description in the primary header: versions, date and name, camera and mode, the
// frames used, and the orbit of an orbital map; the gain at the map's time.
void run_keys(FitsFile& f, const MapState& m, OrbitTable& orbits, double VERSION,
              const std::string& file,
              const std::array<double, 2>& FORBIT_EXT, const std::array<double, 2>& FORBIT_LTD,
              std::int32_t nList, std::int32_t nFrames) {
  f.write_key_fixed("ZELK_SKY", VERSION, 2, "Software version number");
  f.write_key_fixed("ZELK_CAL", m.calibration.CAL_VERSION, 2, "zelk_cal version number");
  f.write_key_fixed("ZELK_ORB", m.calibration.ORB_VERSION, 2, "zelk_orb version number");
  f.write_key("DATE", ctime2system("YYYY-MN-DD hh:mm"),
              "Creation UTC (CCCC-MM-DD) date of FITS header");
  isetfilespec(file);
  f.write_key("NAME", getfilespec(4, 4), "File name");
  f.write_key("IMG_TYPE", "skymap_sky", "Image type");
  f.write_key("CAMERA", int(m.options.ICAM), "Camera");
  f.write_key("MODE", int(m.options.MODE), "Mode");
  f.write_key("STIME", ctime2str("ZELK", m.orbit.TFIRSTFRM), "First frame used");
  f.write_key("ETIME", ctime2str("ZELK", m.orbit.TLASTFRM), "Last frame used");
  f.write_key("NFRAMES", int(nList), "Total nr frames");
  f.write_key("IFRAMES", int(nFrames), "Nr frames used");
  f.write_key("CLNEDGE", false, "Clean edge");
  f.write_key("ONEORBIT", !m.options.BONESKY, "Orbital map");
  if (m.options.BONESKY) {
    f.write_key_fixed("MJD-OBS", mjd_of(m.orbit.TFIRSTFRM), 7, "First frame used (MJD)");
    f.write_key_fixed("GAIN", gain_at(m.options.ICAM, m.orbit.TFIRSTFRM), 6,
                      "Camera gain at MJD-OBS");
    return;
  }
  time2 tstart;
  orbits.zelk_orbit_time2(m.orbit.THISORBIT, 0.0, tstart);
  f.write_key("ORBIT", int(m.orbit.THISORBIT), "Orbit number");
  f.write_key_fixed("LOWEXT", FORBIT_EXT[0], 7, "Start extended orbital fraction");
  f.write_key_fixed("HIGHEXT", FORBIT_EXT[1], 7, "End extended orbital fraction");
  f.write_key_fixed("LOWLTD", FORBIT_LTD[0], 7, "Start limited orbital fraction");
  f.write_key_fixed("HIGHLTD", FORBIT_LTD[1], 7, "End limited orbital fraction");
  f.write_key("TIME", ctime2str("YYYY_DOY_hhmmss.fff", tstart), "Orbit start time");
  f.write_key_fixed("PORBIT", m.orbit.THISPERIOD, 3, "Orbit period in seconds");
  f.write_key_fixed("MJD-OBS", mjd_of(tstart), 7, "Orbit start time (MJD)");
  f.write_key_fixed("GAIN", gain_at(m.options.ICAM, tstart), 6, "Camera gain at MJD-OBS");
}

// The frame selection's settings that differ from the defaults: the pedestal and dark count
// thresholds, the open-shutter frames skipped and the theta boxes excluded around each body.
void selection_keys(FitsFile& f, const HDROK& hdrok) {
  if (hdrok[0] != 0.0 || hdrok[1] != 0.0) {
    f.write_key("NPED_MIN", int(nint(hdrok[0])), "Non-default nped_min threshold");
    f.write_key("NDRK_MIN", int(nint(hdrok[1])), "Non-default ndark_min threshold");
  }
  if (hdrok[2] != 0.0) {
    f.write_key("SHUT_SKIP", int(nint(hdrok[2])), "Nr open-shutter frames skipped");
  }
  for (std::size_t b = 0; b < 3; ++b) {
    const std::string body = std::string(ZELK__HDROK_BODIES.substr(5 * b, 5));
    const double* box = &hdrok[3 + 4 * b];
    if (box[0] == 0.0 && box[1] == 0.0 && box[2] == 0.0 && box[3] == 0.0) continue;
    f.write_key_fixed("TX1" + body, box[0], 3, "Min theta_x excl " + body);
    f.write_key_fixed("TX2" + body, box[1], 3, "Max theta_x excl " + body);
    f.write_key_fixed("TY1" + body, box[2], 3, "Min theta_y excl " + body);
    f.write_key_fixed("TY2" + body, box[3], 3, "Max theta_y excl " + body);
  }
}

// HDUs 2 and 3: the polar maps.
void write_polar_maps(FitsFile& f, const MapState& m, const QormLayout& L) {
  for (std::size_t p = 0; p < 2; ++p) {
    if (L.N_PL_[p] == 0) {
      f.create_image(FITS_FLOAT_IMG, {0});
    } else {
      f.create_image(FITS_FLOAT_IMG, {L.NXPL_[p], L.NYPL_[p]});
    }
    f.write_key("MAP", polar_title(p), "Map description");
    polar_sky_keys(f, L, p);
    f.write_key_fixed("BAD_DATA", m.options.BADVALUE, 2, "Missing data flag");
    if (L.N_PL_[p] > 0) f.write_image(m.arrays.XMG.data() + pole_base(p), L.N_PL_[p]);
  }
}

// Node counts as bytes in JMG, held at 127; each map's bins lie at the start of its part.
void fill_counts(MapArrays& arrays, const QormLayout& L) {
  auto fill = [&](std::size_t first, std::int32_t n) {
    for (std::size_t i = first; i < first + std::size_t(n); ++i) {
      arrays.JMG[i] = static_cast<std::uint8_t>(std::min(nint(arrays.IMG[i]), 127));
    }
  };
  fill(0, L.n_equ);
  fill(pole_base(0), L.N_PL_[0]);
  fill(pole_base(1), L.N_PL_[1]);
}

// HDUs 4 to 6: the count maps of the equatorial and polar maps.
void write_count_maps(FitsFile& f, const MapArrays& arrays, const QormLayout& L) {
  f.create_image(FITS_BYTE_IMG, {L.nx, L.ny});
  f.write_key("MAP", "Counts for equatorial map RA=[0,360],DEC=[-60,+60]", "Map description");
  equatorial_sky_keys(f, L);
  if (L.n_equ > 0) f.write_image(arrays.JMG.data(), L.n_equ);
  for (std::size_t p = 0; p < 2; ++p) {
    f.create_image(FITS_BYTE_IMG, {L.NXPL_[p], L.NYPL_[p]});
    f.write_key("MAP", std::string("Counts for map of ") + CPOLE[p] + " pole DEC=[" + CSIGN[p] +
                           "50," + CSIGN[p] + "90]",
                "Map description");
    polar_sky_keys(f, L, p);
    if (L.N_PL_[p] > 0) f.write_image(arrays.JMG.data() + pole_base(p), L.N_PL_[p]);
  }
}

// The low-resolution maps that have a title, one HDU each, in plane order.
void write_lowres_maps(FitsFile& f, const MapState& m) {
  for (const LowresMapInfo& map : LOWRES_MAP_TABLE) {
    if (map.title.empty()) continue;
    f.create_image(FITS_FLOAT_IMG, {QORM__LOWRES_NX, QORM__LOWRES_NY});
    f.write_key("MAP", std::string(map.title) + std::string(LOWRES_SKY_RANGE), "Map description");
    if (map.map == LowresMap::time_since_origin) {
      f.write_key("TORIGIN", ctime2str("ZELK", m.orbit.TORIGIN), "Time origin");
      f.write_key_fixed("PORBIT", m.orbit.THISPERIOD, 3, "Orbit period in seconds");
    }
    write_equatorial_wcs(f, QORM__LOWRES_NX, 0.5, 180.5, 0.5);
    f.write_key_fixed("BAD_DATA", m.options.BADVALUE, 2, "Missing data flag");
    f.write_image(&lowres_at(m.arrays, 1, 1, map.map), QORM__LOWRES_PLANE);
  }
}

// Closes the temporary file `temp` and gives it the map's name `file` (replacing the existing
// file when `replaces`). The library compresses the file into place at the close; a full disk
// shows there (with the system's reason), or not at all when only the last buffered write was
// lost, so the file is read back whole before it gets its name.
void publish_map(FitsFile& f, const std::string& file, const std::string& temp, bool replaces) {
  errno = 0;
  if (const int status = f.try_close()) {
    const int err = errno;
    f.report(status, "W");
    stop_storing(file, "cannot write the map file", system_reason(err));
  }
  const int close_err = errno;
  std::string reason;
  if (!gzip_is_whole(temp, reason)) {
    // errno after a successful close holds what the library's last unchecked write met, if any.
    stop_storing(file, "not written whole",
                 close_err != 0 ? system_reason(close_err) + " (" + reason + ")" : reason);
  }
  if (replaces) say(ROUTINE, "I", "#" + file, "deleted");
  std::string step;
  if (const int err = publish_file(temp, file, step)) {
    stop_storing(file, "cannot store the map file (" + step + ")", system_reason(err));
  }
}

}  // namespace

void SkyMap::zelk_qorm_fts(double VERSION, const std::array<double, 2>& FORBIT_EXT,
                           const std::array<double, 2>& FORBIT_LTD, const HDROK& hdrok,
                           std::int32_t nList, std::int32_t nFrames, std::int32_t brk) {
  MapState& m = *map_;
  const QormLayout L = m.options.BINRADECOFF ? QormLayout{} : zelk_qorm_scan();

  // A run cut short names its last frame.
  const std::string file = map_file_name(brk);
  if (brk >= 0) {
    std::string found;
    m.orbit.BEXISTS = isearch(SEARCH__NEW_QUIET, file, found) == 1;
  }
  // An existing file is replaced only when the run allows it; the rename at the end replaces
  // it, so the old map stays until the new one is complete.
  if (m.orbit.BEXISTS && !m.options.BOVERWRITE && !m.options.BCHECKVERSION) {
    say_stop(ROUTINE, "E", "#" + file, "exists. Should not have happened");
  }

  LunGuard lun;
  const std::string temp = make_temp_place(file, lun);
  FitsFile f(ROUTINE);
  create_map_file(f, file, temp);

  // HDU 1: the equatorial map, with the run's description.
  if (L.n_equ == 0) {
    f.create_image(FITS_FLOAT_IMG, {0});
  } else {
    f.create_image(FITS_FLOAT_IMG, {L.nx, L.ny});
  }
  run_keys(f, m, in_.orbits, VERSION, file, FORBIT_EXT, FORBIT_LTD, nList, nFrames);
  f.write_key("MAP", "Equatorial map RA=[0,360],DEC=[-60,+60]", "Map description");
  equatorial_sky_keys(f, L);
  f.write_key_fixed("BAD_DATA", m.options.BADVALUE, 2, "Missing data flag");
  selection_keys(f, hdrok);
  if (L.n_equ > 0) f.write_image(m.arrays.XMG.data(), L.n_equ);

  write_polar_maps(f, m, L);
  fill_counts(m.arrays, L);
  write_count_maps(f, m.arrays, L);
  write_lowres_maps(f, m);
  // Last: the bad-pixel map of the camera.
  f.create_image(FITS_LONG_IMG, {m.options.NX, m.options.NY});
  f.write_key("MAP", "Bad pixel map", "Map description");
  f.write_image(m.arrays.BADPIX.data(), std::int64_t(m.options.NX) * m.options.NY);

  publish_map(f, file, temp, m.orbit.BEXISTS);
  // The directory is empty now; releasing the handle removes it.
}

}  // namespace zelk
