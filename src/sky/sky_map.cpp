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

bool zelk_qorm_glare_removed(std::int32_t icam, std::int32_t mode) {
  return !(icam == 1 || (icam == 2 && mode == 1));
}

SkyMap::SkyMap()
    : map_(std::make_unique<MapState>()),
      pool_(std::make_unique<NodePool>()),
      fill_(std::make_unique<GridSphere>()) {}

SkyMap::~SkyMap() = default;

void SkyMap::cal_init(int SDARK) {
  SDARK_ = SDARK;
  zelk_cal_init();
}

void SkyMap::read_options(const HDR& hdr, std::string_view CARG) {
  MapState& m = *map_;
  m.BONESKY = foreignargset(CARG, "onesky");
  m.ICAM = static_cast<std::int32_t>(hdr.whole(HDR_CAMERA));
  m.MODE = static_cast<std::int32_t>(hdr.whole(HDR_MODE));
  // Camera and mode index the geometry and frame-sized tables: anything else stops here.
  zelk_check_camera(ROUTINE, m.ICAM, m.MODE);
  m.NBIN = 1 << m.MODE;

  m.LEVEL = foreigni4arg(CARG, "level", -1);
  if (m.LEVEL == -1) m.LEVEL = m.MODE == 0 ? 5 : 3;
  if (m.LEVEL > QORM__LEVEL) {
    say_stop(ROUTINE, "E", "level " + int2str(m.LEVEL),
        "is too high; max is QORM__LEVEL=" + int2str(QORM__LEVEL));
  }
  if (m.LEVEL < 2) m.LEVEL = 1;

  m.ISILENT = foreigni4arg(CARG, "silent", 0);
  m.BKEEPGLARE = foreignargset(CARG, "keepglare");
  m.BKEEPGLITCH = foreignargset(CARG, "keepglitch");
  if (foreignargset(CARG, "mean")) {
    m.ITYPE = 0;
  } else if (foreignargset(CARG, "median")) {
    m.ITYPE = 1;
  } else {
    m.ITYPE = foreigni4arg(CARG, "type", 0);
  }
  // A type the combination does not know would leave every node without a value.
  zelk_qorm_check_type(m.ITYPE);

  m.C3MASK = 0;
  if (m.ICAM == 3 && m.MODE == 1) {
    m.C3MASK = foreigni4arg(CARG, "c3mask", -1);
    if (m.C3MASK != 0 && m.C3MASK != 1) m.C3MASK = -1;
  }

  m.RA_MIN = foreignr8arg(CARG, "ra_min", -1.0);
  m.RA_MAX = foreignr8arg(CARG, "ra_max", -1.0);
  m.DEC_MIN = foreignr8arg(CARG, "dec_min", -91.0);
  m.DEC_MAX = foreignr8arg(CARG, "dec_max", -91.0);
  m.BINRADECOFF = m.RA_MIN < 0.0 || m.RA_MAX < 0.0 || m.DEC_MIN < -90.0 || m.DEC_MAX < -90.0;
  if (!m.BINRADECOFF) {
    m.RA_MIN = std::fmod(m.RA_MIN, 360.0);
    m.RA_MAX = std::fmod(m.RA_MAX, 360.0);
    m.RA_MIN = (nint(10.0 * m.RA_MIN + 0.5) - 1) / 10.0;
    m.RA_MAX = nint(10.0 * m.RA_MAX + 0.5) / 10.0;
    m.DEC_MIN = (nint(10.0 * m.DEC_MIN + 600.5) - 601) / 10.0;
    m.DEC_MAX = (nint(10.0 * m.DEC_MAX + 600.5) - 600) / 10.0;
    m.DEC_MIN = std::min(std::max(m.DEC_MIN, -90.0), 90.0);
    m.DEC_MAX = std::min(std::max(m.DEC_MAX, -90.0), 90.0);
    say(ROUTINE, "I", "Limit",
        "RA range (deg): " + dbl2str(m.RA_MIN, -1) + " to " + dbl2str(m.RA_MAX, -1) +
            ", Dec range (deg) " + dbl2str(m.DEC_MIN, -1) + " to " + dbl2str(m.DEC_MAX, -1));
  }
}

void SkyMap::build_fov_table() {
  MapState& m = *map_;
  m.NFOV = 0;
  for (const FovPixel& p : zelk_qorm_fov_pixels(m.ICAM, m.MODE, m.DFOV)) {
    const std::int32_t i = p.i, j = p.j;
    if (p.edge) {
      say(ROUTINE, "W", "(" + int2str(i) + "," + int2str(j) + ")",
          "ditched edge pixel inside fov");
      continue;
    }
    m.NFOV += 1;
    if (m.NFOV > QORM__NFOV) {
      say_stop(ROUTINE, "E", "QORM__NFOV=" + int2str(QORM__NFOV), "is too small");
    }
    const std::int32_t k = m.NFOV;
    m.PFOV[k - 1] = p.h;
    m.runit(1, 1, k) = p.u[0];
    m.runit(2, 1, k) = p.u[1];
    m.runit(3, 1, k) = p.u[2];
    m.THETAX[k - 1] = p.phi_c;
    m.GEOMETRIC[k - 1] = p.geometric;
    for (int c = 0; c < 4; ++c) {
      double cx = i + DX[c], cy = j + DY[c], cr = 0.0, cphi = 0.0, crr = 0.0;
      zelk_axis_ccd(0, m.ICAM, m.MODE, cx, cy, cr, cphi, crr);
      double vx = 0.0, vy = 0.0, vz = 0.0, pc = 0.0, tc = 0.0;
      zelk_axis_cam(0, m.ICAM, m.MODE, cr, cphi, vx, vy, vz, pc, tc);
      m.runit(1, c + 2, k) = vx;
      m.runit(2, c + 2, k) = vy;
      m.runit(3, c + 2, k) = vz;
    }
  }
  say(ROUTINE, "I", int2str(m.NFOV), "pixels inside the FOV");
}

std::string SkyMap::map_file_name(std::int32_t brk) const {
  const MapState& m = *map_;
  std::string name = m.CSPLIT.substr(0, std::size_t(m.ISPLIT - 1)) + "sky" +
                     m.CSPLIT.substr(std::size_t(m.ISPLIT - 1), std::size_t(m.JSPLIT - m.ISPLIT + 1));
  if (brk >= 0) name += "_" + ctime2str("ZELK", m.TLASTFRM);
  return name + ".fts.gz";
}

void SkyMap::set_map_name(std::string_view destination) {
  MapState& m = *map_;
  // c<camera>_<YYYY_DOY_hhmmss> in the destination directory; the writer inserts "sky".
  const std::string base = std::string("c") + d2c(m.ICAM) + "_" + ctime2str("ZELK", m.TORIGIN);
  m.CSPLIT = file_path(destination, {}, base);
  m.JSPLIT = static_cast<std::int32_t>(m.CSPLIT.size());
  m.ISPLIT = m.JSPLIT - static_cast<std::int32_t>(base.size()) + 3;
  m.CSTR = map_file_name(-1);
}

void SkyMap::start_map(double VERSION, std::int32_t orbit, const time2& TLOWLTD,
                       const time2& THIGHLTD, QormNames& CVAR, std::string_view CARG,
                       bool& cont) {
  MapState& m = *map_;
  m.TLOWLTD = TLOWLTD;
  m.THIGHLTD = THIGHLTD;
  if (!m.BONESKY) {
    m.THISORBIT = orbit;
    time2 t;
    zelk_orbit_time2(orbit, 0.0, t);
    // The map's origin is the orbit start to the whole second (the file name shows seconds).
    const std::int32_t unit = time2units() / 86400;
    t.tod = nint(double(t.tod) / unit) * unit;
    m.TORIGIN = time2standardize(t);
  } else {
    m.TORIGIN = m.TCURRENTFRM;
    double f = 0.0;
    zelk_orbit2(m.TORIGIN, m.THISORBIT, f);
  }
  double period = 0.0;
  zelk_orbit_period2(m.THISORBIT, 0.0, period);
  m.THISPERIOD = period * 86400.0;
  time2zelk_quaternion(m.TORIGIN, 2, 1, m.QQ_EQU2CAM_EDGE);

  set_map_name(trimmed(CVAR[3]));

  m.BOVERWRITE = foreignargset(CARG, "overwrite");
  m.BCHECKVERSION = foreignargset(CARG, "checkversion");
  cont = zelk_qorm_go(m.BOVERWRITE, m.BCHECKVERSION, m.CSTR, VERSION, m.BEXISTS);

  std::fill_n(m.IMG.data(), QORM__MAP_BINS, 0.0f);
  std::fill_n(m.XMG.data(), QORM__MAP_BINS, 0.0f);
  std::fill_n(m.BADPIX.data(), QORM__FRAME_PIXELS / (m.NBIN * m.NBIN), 0);
  std::fill_n(m.LOWRES.data(), m.LOWRES.size(), 0.0f);
  m.TFIRSTFRM = time2{};
  m.TLASTFRM = time2{};

  say(ROUTINE, "I", m.BONESKY ? std::string("start") : "orbit " + int2str(m.THISORBIT),
      "camera " + int2str(m.ICAM) + " in mode " + int2str(m.MODE) + " (" + int2str(m.NBIN) +
          "x" + int2str(m.NBIN) + " binned) @ level " + int2str(m.LEVEL));
}

void SkyMap::load_patterns(const HDR& hdr, QormNames& CVAR) {
  MapState& m = *map_;
  const std::size_t n = std::size_t(m.NX) * std::size_t(m.NY);
  bool is_new = false;
  double version = 0.0;
  if (m.ICAM == 3 && m.MODE == 1) {
    std::int32_t mask = m.C3MASK;
    if (mask == -1) {
      std::string mask_time;
      float fmask = 1.0f;
      mask = zelk_frm_c3mask_active(0, ctime2str("ZELK", m.TCURRENTFRM),
                                    static_cast<int>(hdr.whole(HDR_HEADROOM)), mask_time, fmask);
    }
    zelk_cal_get(CVAR[1], 0, m.ICAM, m.MODE, mask, m.TCURRENTFRM, m.CAL_NAME,
                 std::span<float>(m.CAL_PATTERN.data(), n), m.CAL_PATTERN_DARK, is_new, version);
    if (is_new) m.CAL_VERSION = version;
    bool orb_new = false;
    double orb_version = 0.0;
    zelk_orb_get(CVAR[4], m.ICAM, m.MODE, SDARK_, m.CAL_NAME,
                 std::span<float>(m.ORB_PATTERN.data(), n), orb_new, orb_version);
    if (orb_new) m.ORB_VERSION = orb_version;
    if (is_new || orb_new) {
      for (std::size_t h = 0; h < n; ++h) m.PATTERN[h] = m.CAL_PATTERN[h] + m.ORB_PATTERN[h];
    }
  } else {
    zelk_cal_get(CVAR[1], 0, m.ICAM, m.MODE, 0, m.TCURRENTFRM, m.CAL_NAME,
                 std::span<float>(m.PATTERN.data(), n), m.CAL_PATTERN_DARK, is_new, version);
    if (is_new) m.CAL_VERSION = version;
  }
}

void SkyMap::check_frame(const HDR& hdr) const {
  const MapState& m = *map_;
  if (hdr.whole(HDR_CAMERA) != m.ICAM || hdr.whole(HDR_MODE) != m.MODE) {
    say_stop(ROUTINE, "E", "wrong", "camera or mode");
  }
  // The projection reads pixel (i, j) at (j - 1) NX + i: a frame of another size than its mode's
  // would put every value at the wrong place.
  const long long nx = hdr.whole(HDR_NX), ny = hdr.whole(HDR_NY);
  if (nx != m.NX || ny != m.NY) {
    say_stop(ROUTINE, "E", "frame " + std::to_string(nx) + " x " + std::to_string(ny),
        "is not the size of mode " + int2str(m.MODE) + ", " + int2str(m.NX) + " x " +
            int2str(m.NY));
  }
}

void SkyMap::zelk_qorm_init(double VERSION, std::int32_t orbit, const time2& TLOWLTD,
                            const time2& THIGHLTD, const HDR& hdr, QormNames& CVAR,
                            std::string_view CARG, bool& cont) {
  MapState& m = *map_;
  cont = true;
  zelk_hdr_time(hdr, m.TCURRENTFRM);

  if (m.THISORBIT == -1) {
    read_options(hdr, CARG);
    if (m.BKEEPGLARE) {
      say(ROUTINE, "I", "glare", "subtraction skipped");
    } else if (!zelk_qorm_glare_removed(m.ICAM, m.MODE)) {
      m.BKEEPGLARE = true;
      say(ROUTINE, "I", "glare", "removed only for c2m0, c2m2 and c3");
    } else {
      zelk_get_glare(m.ICAM, m.MODE, std::span<float>(m.GLARE_MAP.data(), m.GLARE_MAP.size()),
                     std::span<float>(m.GLARE_FACTOR.data(), m.GLARE_FACTOR.size()), m.CX_GLARE,
                     m.CY_GLARE, m.DX_GLARE, m.DY_GLARE);
    }
    m.BADVALUE = 0.0f;
    m.NX = QORM__FRAME_NX / m.NBIN;
    m.NY = QORM__FRAME_NY / m.NBIN;
    zelk_get_starmask(QORM__EQU_BINS, QORM__POLE_BINS,
                      std::span<std::int32_t>(m.MASK.data(), m.MASK.size()));
    zelk_get_lsff(m.MODE, m.ICAM, std::span<float>(m.LSFF.data(), m.LSFF.size()));
    build_fov_table();
    if (m.BONESKY) start_map(VERSION, orbit, TLOWLTD, THIGHLTD, CVAR, CARG, cont);
  }
  if (!m.BONESKY && orbit != m.THISORBIT) {
    start_map(VERSION, orbit, TLOWLTD, THIGHLTD, CVAR, CARG, cont);
  }

  load_patterns(hdr, CVAR);
  check_frame(hdr);
  m.CURRENTNAME = std::string("c") + d2c(m.ICAM) + "m" + d2c(m.MODE) + "_" +
                  ctime2str("ZELK", m.TCURRENTFRM);
}

}  // namespace zelk
