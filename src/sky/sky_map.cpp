// Map set-up: options, correction maps and the field-of-view table once per run, a new map per
// orbit (or one for the run with `onesky`), and the frame's patterns on every call.
#include "sky/sky_map.h"

#include <cmath>
#include <span>

#include "cal/calibration_patterns.h"
#include "cal/correction_maps.h"
#include "cal/orbital_patterns.h"
#include "frame/frame_reader.h"
#include "geometry/attitude.h"
#include "geometry/camera_geometry.h"
#include "orbit/orbit_table.h"
#include "os/file_name_parts.h"
#include "sky/existing_map.h"
#include "sky/fov_table.h"
#include "sky/vote_combination.h"
#include "support/keyword_scanner.h"
#include "support/messages.h"
#include "support/number_format.h"
#include "support/rounding.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

constexpr const char* ROUTINE = "qorm_init";

// Corner offsets of a pixel, in order around it.
constexpr double DX[4] = {-0.5, -0.5, 0.5, 0.5};
constexpr double DY[4] = {-0.5, 0.5, 0.5, -0.5};

}  // namespace

// False for camera 1 in every mode and for camera 2 in mode 1, true for everything else;
// zelk_qorm_init turns BKEEPGLARE on where this is false.
bool zelk_qorm_glare_removed(std::int32_t icam, std::int32_t mode) {
  return !(icam == 1 || (icam == 2 && mode == 1));
}

// The inputs of a SkyMap made without any: the default constructor makes this holder and keeps it
// in own_ for the life of the map.
struct SkyMap::OwnInputs {
  OrbitTable orbits;
  ElementFile ephemeris;
  CalPatterns cal;
  OrbPatterns orb;
};

SkyMap::SkyMap(const SkyInputs& inputs)
    : in_(inputs),
      map_(std::make_unique<MapState>()),
      pool_(std::make_unique<NodePool>()),
      fill_(std::make_unique<GridSphere>()) {}

SkyMap::SkyMap() : SkyMap(std::make_unique<OwnInputs>()) {}

// The delegated constructor runs first and takes its inputs from the holder while `own` still has
// it.
SkyMap::SkyMap(std::unique_ptr<OwnInputs> own)
    : SkyMap(SkyInputs{own->orbits, own->ephemeris, own->cal, own->orb}) {
  // Only the pointer moves: the four objects stay at the addresses in_ was built from.
  own_ = std::move(own);
}

// Defined here because destroying own_ needs the complete type OwnInputs, which this file alone
// defines.
SkyMap::~SkyMap() = default;

// SDARK is kept for load_patterns, which passes it on with the orbital pattern of camera 3 in mode
// 1.
void SkyMap::cal_init(int SDARK) {
  SDARK_ = SDARK;
  zelk_cal_init(in_.cal);
}

// Runs once, from the header of the first frame; camera and mode are fixed from then on, and
// check_frame stops the run on a frame that differs.
void SkyMap::read_options(const HDR& hdr, std::string_view CARG) {
  MapOptions& o = map_->options;
  o.BONESKY = foreignargset(CARG, "onesky");
  o.ICAM = static_cast<std::int32_t>(hdr.whole(HDR_CAMERA));
  o.MODE = static_cast<std::int32_t>(hdr.whole(HDR_MODE));
  // Camera and mode index the geometry and frame-sized tables: anything else stops here.
  zelk_check_camera(ROUTINE, o.ICAM, o.MODE);
  // Binning factor per side: mode 0 gives 1, mode 1 gives 2, mode 2 gives 4.
  o.NBIN = 1 << o.MODE;

  // The value -1 stands for "not given", so an explicit level=-1 also gets the default of the
  // mode.
  o.LEVEL = foreigni4arg(CARG, "level", -1);
  if (o.LEVEL == -1) o.LEVEL = o.MODE == 0 ? 5 : 3;
  if (o.LEVEL > QORM__LEVEL) {
    say_stop(ROUTINE, "E", "level " + int2str(o.LEVEL),
        "is too high; max is QORM__LEVEL=" + int2str(QORM__LEVEL));
  }
  // Level 0 and negative levels other than -1 end up here as level 1.
  if (o.LEVEL < 2) o.LEVEL = 1;

  o.ISILENT = foreigni4arg(CARG, "silent", 0);
  o.BKEEPGLARE = foreignargset(CARG, "keepglare");
  o.BKEEPGLITCH = foreignargset(CARG, "keepglitch");
  // The keywords go before the number: "mean" wins over "median", and either one wins over "type";
  // with none of them the type is 0.
  if (foreignargset(CARG, "mean")) {
    o.ITYPE = 0;
  } else if (foreignargset(CARG, "median")) {
    o.ITYPE = 1;
  } else {
    o.ITYPE = foreigni4arg(CARG, "type", 0);
  }
  // A type the combination does not know would leave every node without a value.
  zelk_qorm_check_type(o.ITYPE);

  o.C3MASK = 0;
  if (o.ICAM == 3 && o.MODE == 1) {
    // Left at -1, also for a value other than 0 or 1, the mask is chosen frame by frame in
    // load_patterns.
    o.C3MASK = foreigni4arg(CARG, "c3mask", -1);
    if (o.C3MASK != 0 && o.C3MASK != 1) o.C3MASK = -1;
  }

  o.RA_MIN = foreignr8arg(CARG, "ra_min", -1.0);
  o.RA_MAX = foreignr8arg(CARG, "ra_max", -1.0);
  o.DEC_MIN = foreignr8arg(CARG, "dec_min", -91.0);
  o.DEC_MAX = foreignr8arg(CARG, "dec_max", -91.0);
  // The limit needs all four values: each default lies outside its valid range, so a single
  // missing one switches the limit off.
  o.BINRADECOFF = o.RA_MIN < 0.0 || o.RA_MAX < 0.0 || o.DEC_MIN < -90.0 || o.DEC_MAX < -90.0;
  if (!o.BINRADECOFF) {
    o.RA_MIN = std::fmod(o.RA_MIN, 360.0);
    o.RA_MAX = std::fmod(o.RA_MAX, 360.0);
    // Both RA limits move outwards to the edges of the 0.1-degree bin they fall in: for 12.34,
    // nint(123.9) = 124, so a minimum becomes 12.3 and a maximum 12.4.
    o.RA_MIN = (nint(10.0 * o.RA_MIN + 0.5) - 1) / 10.0;
    o.RA_MAX = nint(10.0 * o.RA_MAX + 0.5) / 10.0;
    // The same for Dec, with 600.5 as the grid row of Dec 0 at level 1: for 10.07, nint(701.2) =
    // 701, so a minimum becomes 10.0 and a maximum 10.1. The offset goes on working south of the
    // equatorial map, where the row number is below 1.
    o.DEC_MIN = (nint(10.0 * o.DEC_MIN + 600.5) - 601) / 10.0;
    o.DEC_MAX = (nint(10.0 * o.DEC_MAX + 600.5) - 600) / 10.0;
    // The test above catches only values below -90, so a Dec of 95 gets this far and is held at 90
    // here.
    o.DEC_MIN = std::min(std::max(o.DEC_MIN, -90.0), 90.0);
    o.DEC_MAX = std::min(std::max(o.DEC_MAX, -90.0), 90.0);
    say(ROUTINE, "I", "Limit",
        "RA range (deg): " + dbl2str(o.RA_MIN, -1) + " to " + dbl2str(o.RA_MAX, -1) +
            ", Dec range (deg) " + dbl2str(o.DEC_MIN, -1) + " to " + dbl2str(o.DEC_MAX, -1));
  }
}

// Fills the table with the centre and corner directions of each usable pixel. It needs ICAM and
// MODE from read_options.
void SkyMap::build_fov_table() {
  MapFovTable& fov = map_->fov;
  const MapOptions& o = map_->options;
  fov.NFOV = 0;
  for (const FovPixel& p : zelk_qorm_fov_pixels(o.ICAM, o.MODE, fov.DFOV)) {
    const std::int32_t i = p.i, j = p.j;
    if (p.edge) {
      say(ROUTINE, "W", "(" + int2str(i) + "," + int2str(j) + ")",
          "ditched edge pixel inside fov");
      // Skipped before NFOV is raised, so the entries kept are numbered 1 .. NFOV without gaps.
      continue;
    }
    fov.NFOV += 1;
    // Tested before anything is stored, so entry k never lies beyond the table's capacity.
    if (fov.NFOV > QORM__NFOV) {
      say_stop(ROUTINE, "E", "QORM__NFOV=" + int2str(QORM__NFOV), "is too small");
    }
    const std::int32_t k = fov.NFOV;
    fov.PFOV[k - 1] = p.h;
    // The second index of runit is 1 for the pixel's centre and 2 .. 5 for its corners, in the
    // order of DX and DY.
    fov.runit(1, 1, k) = p.u[0];
    fov.runit(2, 1, k) = p.u[1];
    fov.runit(3, 1, k) = p.u[2];
    fov.THETAX[k - 1] = p.phi_c;
    fov.GEOMETRIC[k - 1] = p.geometric;
    for (int c = 0; c < 4; ++c) {
      // Corners lie half a pixel from the centre: pixel (10, 20) gives (9.5, 19.5), (9.5, 20.5),
      // (10.5, 20.5) and (10.5, 19.5). The position found by zelk_axis_ccd is then turned into a
      // direction by zelk_axis_cam.
      double cx = i + DX[c], cy = j + DY[c], cr = 0.0, cphi = 0.0, crr = 0.0;
      zelk_axis_ccd(0, o.ICAM, o.MODE, cx, cy, cr, cphi, crr);
      double vx = 0.0, vy = 0.0, vz = 0.0, pc = 0.0, tc = 0.0;
      zelk_axis_cam(0, o.ICAM, o.MODE, cr, cphi, vx, vy, vz, pc, tc);
      fov.runit(1, c + 2, k) = vx;
      fov.runit(2, c + 2, k) = vy;
      fov.runit(3, c + 2, k) = vz;
    }
  }
  say(ROUTINE, "I", int2str(fov.NFOV), "pixels inside the FOV");
}

// Puts "sky" into CSPLIT just before the 1-based position ISPLIT, so set_map_name must have run.
// With brk >= 0 the time of the last frame is added, which tells such a file from the map's plain
// name; the value of brk itself does not appear.
std::string SkyMap::map_file_name(std::int32_t brk) const {
  const MapOrbit& orbit = map_->orbit;
  std::string name = orbit.CSPLIT.substr(0, std::size_t(orbit.ISPLIT - 1)) + "sky" +
                     orbit.CSPLIT.substr(std::size_t(orbit.ISPLIT - 1),
                                         std::size_t(orbit.JSPLIT - orbit.ISPLIT + 1));
  if (brk >= 0) name += "_" + ctime2str("ZELK", orbit.TLASTFRM);
  return name + ".fts.gz";
}

// Needs TORIGIN, which is part of the name, so start_map calls it once the origin is settled.
void SkyMap::set_map_name(std::string_view destination) {
  MapState& m = *map_;
  // c<camera>_<YYYY_DOY_hhmmss> in the destination directory; the writer inserts "sky".
  const std::string base =
      std::string("c") + d2c(m.options.ICAM) + "_" + ctime2str("ZELK", m.orbit.TORIGIN);
  m.orbit.CSPLIT = file_path(destination, {}, base);
  m.orbit.JSPLIT = static_cast<std::int32_t>(m.orbit.CSPLIT.size());
  // ISPLIT is the position of the "_" after the camera digit. For "d/c3_2020", with a base of 7
  // characters, JSPLIT is 9 and ISPLIT 5, and map_file_name gives "d/c3sky_2020.fts.gz". This
  // counts on the camera taking one character.
  m.orbit.ISPLIT = m.orbit.JSPLIT - static_cast<std::int32_t>(base.size()) + 3;
  m.orbit.CSTR = map_file_name(-1);
}

// Order matters: the origin comes first, then the name made from it, then the check on an existing
// file of that name. The arrays are cleared whatever `cont` turns out to be.
void SkyMap::start_map(double VERSION, std::int32_t orbit, const time2& TLOWLTD,
                       const time2& THIGHLTD, QormNames& CVAR, std::string_view CARG,
                       bool& cont) {
  MapState& m = *map_;
  m.orbit.TLOWLTD = TLOWLTD;
  m.orbit.THIGHLTD = THIGHLTD;
  if (!m.options.BONESKY) {
    m.orbit.THISORBIT = orbit;
    time2 t;
    in_.orbits.zelk_orbit_time2(orbit, 0.0, t);
    // The map's origin is the orbit start to the whole second (the file name shows seconds).
    const std::int32_t unit = time2units() / 86400;
    // tod counts units of 1/unit second. Rounding can reach a full day (86399.7 s becomes 86400
    // s), so the result goes through time2standardize.
    t.tod = nint(double(t.tod) / unit) * unit;
    m.orbit.TORIGIN = time2standardize(t);
  } else {
    // With `onesky` the origin is the time of the first frame, and the orbit number is looked up
    // from that time instead of taken from the caller.
    m.orbit.TORIGIN = m.frame.TCURRENTFRM;
    double f = 0.0;
    in_.orbits.zelk_orbit2(m.orbit.TORIGIN, m.orbit.THISORBIT, f);
  }
  double period = 0.0;
  in_.orbits.zelk_orbit_period2(m.orbit.THISORBIT, 0.0, period);
  m.orbit.THISPERIOD = period * 86400.0;
  time2zelk_quaternion(in_.ephemeris, m.orbit.TORIGIN, 2, 1, m.orbit.QQ_EQU2CAM_EDGE);

  set_map_name(trimmed(CVAR[3]));

  m.options.BOVERWRITE = foreignargset(CARG, "overwrite");
  m.options.BCHECKVERSION = foreignargset(CARG, "checkversion");
  cont = zelk_qorm_go(m.options.BOVERWRITE, m.options.BCHECKVERSION, m.orbit.CSTR, VERSION,
                      m.orbit.BEXISTS);

  std::fill_n(m.arrays.IMG.data(), QORM__MAP_BINS, 0.0f);
  std::fill_n(m.arrays.XMG.data(), QORM__MAP_BINS, 0.0f);
  // Only the pixels of a binned frame are cleared: with NBIN = 2 that is a quarter of the full
  // count.
  std::fill_n(m.arrays.BADPIX.data(), QORM__FRAME_PIXELS / (m.options.NBIN * m.options.NBIN), 0);
  std::fill_n(m.arrays.LOWRES.data(), m.arrays.LOWRES.size(), 0.0f);
  m.orbit.TFIRSTFRM = time2{};
  m.orbit.TLASTFRM = time2{};

  say(ROUTINE, "I",
      m.options.BONESKY ? std::string("start") : "orbit " + int2str(m.orbit.THISORBIT),
      "camera " + int2str(m.options.ICAM) + " in mode " + int2str(m.options.MODE) + " (" +
          int2str(m.options.NBIN) + "x" + int2str(m.options.NBIN) + " binned) @ level " +
          int2str(m.options.LEVEL));
}

// Called for every frame. The stored versions change only when a pattern is reported as new;
// otherwise the state keeps what earlier frames loaded.
void SkyMap::load_patterns(const HDR& hdr, QormNames& CVAR) {
  MapCalibration& cal = map_->calibration;
  const MapOptions& o = map_->options;
  const MapFrame& frame = map_->frame;
  // NX and NY must already be set, since n sizes the spans handed to the loaders.
  const std::size_t n = std::size_t(o.NX) * std::size_t(o.NY);
  bool is_new = false;
  double version = 0.0;
  // Camera 3 in mode 1 needs the sum of a calibration and an orbital pattern, so both parts are
  // kept apart; the other cases load straight into PATTERN.
  if (o.ICAM == 3 && o.MODE == 1) {
    std::int32_t mask = o.C3MASK;
    // Decided on a local copy: C3MASK stays -1, so the next frame is judged anew from its own time
    // and headroom.
    if (mask == -1) {
      std::string mask_time;
      float fmask = 1.0f;
      mask = zelk_frm_c3mask_active(0, ctime2str("ZELK", frame.TCURRENTFRM),
                                    static_cast<int>(hdr.whole(HDR_HEADROOM)), mask_time, fmask);
    }
    const CalRequest request{.source = CVAR[1], .selection = 0, .camera = o.ICAM,
                             .mode = o.MODE, .mask = mask, .t = frame.TCURRENTFRM};
    zelk_cal_get(in_.cal, request, cal.CAL_NAME, std::span<float>(cal.CAL_PATTERN.data(), n),
                 cal.CAL_PATTERN_DARK, is_new, version);
    if (is_new) cal.CAL_VERSION = version;
    bool orb_new = false;
    double orb_version = 0.0;
    // Comes after zelk_cal_get because it is given the CAL_NAME in use.
    zelk_orb_get(in_.orb, CVAR[4], o.MODE, SDARK_, cal.CAL_NAME,
                 std::span<float>(cal.ORB_PATTERN.data(), n), orb_new, orb_version);
    if (orb_new) cal.ORB_VERSION = orb_version;
    // A change in either part needs the whole sum again; with neither new, PATTERN still holds the
    // right sum.
    if (is_new || orb_new) {
      for (std::size_t h = 0; h < n; ++h) cal.PATTERN[h] = cal.CAL_PATTERN[h] + cal.ORB_PATTERN[h];
    }
  } else {
    const CalRequest request{.source = CVAR[1], .selection = 0, .camera = o.ICAM,
                             .mode = o.MODE, .mask = 0, .t = frame.TCURRENTFRM};
    zelk_cal_get(in_.cal, request, cal.CAL_NAME, std::span<float>(cal.PATTERN.data(), n),
                 cal.CAL_PATTERN_DARK, is_new, version);
    if (is_new) cal.CAL_VERSION = version;
  }
}

// Compares each frame with the options fixed by the first one.
void SkyMap::check_frame(const HDR& hdr) const {
  const MapState& m = *map_;
  if (hdr.whole(HDR_CAMERA) != m.options.ICAM || hdr.whole(HDR_MODE) != m.options.MODE) {
    say_stop(ROUTINE, "E", "wrong", "camera or mode");
  }
  // The projection reads pixel (i, j) at (j - 1) NX + i: a frame of another size than its mode's
  // would put every value at the wrong place.
  const long long nx = hdr.whole(HDR_NX), ny = hdr.whole(HDR_NY);
  if (nx != m.options.NX || ny != m.options.NY) {
    say_stop(ROUTINE, "E", "frame " + std::to_string(nx) + " x " + std::to_string(ny),
             "is not the size of mode " + int2str(m.options.MODE) + ", " + int2str(m.options.NX) +
                 " x " + int2str(m.options.NY));
  }
}

// Called for every frame. The current time is read first, because start_map (with `onesky`) and
// load_patterns use it. `cont` stays true unless a map started in this call sets it otherwise.
void SkyMap::zelk_qorm_init(double VERSION, std::int32_t orbit, const time2& TLOWLTD,
                            const time2& THIGHLTD, const HDR& hdr, QormNames& CVAR,
                            std::string_view CARG, bool& cont) {
  MapState& m = *map_;
  cont = true;
  zelk_hdr_time(hdr, m.frame.TCURRENTFRM);

  // THISORBIT is -1 until start_map sets it, which marks the first call and its once-per-run
  // set-up.
  if (m.orbit.THISORBIT == -1) {
    read_options(hdr, CARG);
    if (m.options.BKEEPGLARE) {
      say(ROUTINE, "I", "glare", "subtraction skipped");
    } else if (!zelk_qorm_glare_removed(m.options.ICAM, m.options.MODE)) {
      // Sets the option itself, so that BKEEPGLARE alone tells whether the glare tables were
      // loaded.
      m.options.BKEEPGLARE = true;
      say(ROUTINE, "I", "glare", "removed only for c2m0, c2m2 and c3");
    } else {
      zelk_get_glare(
          m.options.ICAM, m.options.MODE,
          std::span<float>(m.calibration.GLARE_MAP.data(), m.calibration.GLARE_MAP.size()),
          std::span<float>(m.calibration.GLARE_FACTOR.data(), m.calibration.GLARE_FACTOR.size()),
          m.calibration.CX_GLARE, m.calibration.CY_GLARE, m.calibration.DX_GLARE,
          m.calibration.DY_GLARE);
    }
    m.options.BADVALUE = 0.0f;
    // Must precede load_patterns and check_frame, which work with the binned frame size.
    m.options.NX = QORM__FRAME_NX / m.options.NBIN;
    m.options.NY = QORM__FRAME_NY / m.options.NBIN;
    zelk_get_starmask(
        QORM__EQU_BINS, QORM__POLE_BINS,
        std::span<std::int32_t>(m.calibration.MASK.data(), m.calibration.MASK.size()));
    zelk_get_lsff(m.options.MODE, m.options.ICAM,
                  std::span<float>(m.calibration.LSFF.data(), m.calibration.LSFF.size()));
    build_fov_table();
    // The single map of a `onesky` run starts here and never again, as the test below leaves such
    // runs out.
    if (m.options.BONESKY) start_map(VERSION, orbit, TLOWLTD, THIGHLTD, CVAR, CARG, cont);
  }
  // Starts the first map too, since THISORBIT is still -1 then, and after that a new one whenever
  // the orbit changes.
  if (!m.options.BONESKY && orbit != m.orbit.THISORBIT) {
    start_map(VERSION, orbit, TLOWLTD, THIGHLTD, CVAR, CARG, cont);
  }

  // Runs even when `cont` came back false, so the patterns and the frame check do not depend on
  // the map being wanted.
  load_patterns(hdr, CVAR);
  check_frame(hdr);
  m.frame.CURRENTNAME = std::string("c") + d2c(m.options.ICAM) + "m" + d2c(m.options.MODE) + "_" +
                        ctime2str("ZELK", m.frame.TCURRENTFRM);
}

}  // namespace zelk
