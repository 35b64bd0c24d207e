// The frames of the synthetic database.
#include "sim/sim_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

#include "ephem/element_file.h"
#include "fits/fits_file.h"
#include "geometry/attitude.h"
#include "orbit/orbit_table.h"
#include "sim/nic_writer.h"
#include "sim/sim_cal_files.h"
#include "sim/sim_camera.h"
#include "sim/sim_rng.h"
#include "sim/sim_support.h"
#include "sky/sky_map.h"
#include "support/angles.h"

namespace zelk {

using namespace sim_detail;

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
  hdr.slot(HDR_RA) = header_value(f.ra);
  hdr.slot(HDR_DEC) = header_value(f.dec);
  hdr.slot(HDR_ANGLE) = 0.0;
  for (int k = 0; k < 4; ++k) {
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

// What the writer keeps per camera: the corrections to run backwards and the frame being made.
struct CameraState {
  int camera = 0;
  std::vector<SimFovPixel> fov;
  std::vector<float> cal;      // closed-shutter pattern of the mode
  std::vector<float> lsff;
  std::vector<float> glare;
  bool glare_on = false;
  std::vector<float> image;    // the frame being written
  std::vector<double> base;    // pattern part of every pixel: PATTERN (cal + orbital)
  int base_orbit = -1;
};

// The frame size of a readout mode.
struct FrameSize {
  int nx = 0, ny = 0;
  long npix = 0;
};

// What every camera's frame of one instant shares: time, attitude, orbit position, the body
// directions in the camera frame and the pedestal and dark current.
struct FrameConditions {
  time2 t;
  std::string ct;  // t as YYYY_DOY_hhmmss
  quaternion qsc;  // spacecraft attitude as the header carries it
  std::int32_t iorb = 0;
  double forb = 0.0;
  std::array<double, 3> sun{}, moon{}, venus{};
  double pedestal = 0.0, dark = 0.0, kdark = 0.0;
};

// The pixel-independent part of every camera: the corrections of its mode, the frame buffers.
std::vector<CameraState> camera_states(const std::vector<int>& cameras, int mode, long npix) {
  std::vector<CameraState> cams;
  for (int camera : cameras) {
    CameraState s;
    s.camera = camera;
    s.fov = sim_fov_table(camera, mode);
    s.cal = sim_cal_pattern(camera, mode);
    s.lsff = sim_lsff(camera, mode);
    s.glare = sim_glare_map(camera, mode);
    s.glare_on = sim_glare_removed(camera, mode);
    s.image.assign(static_cast<std::size_t>(npix), 0.0f);
    s.base.assign(static_cast<std::size_t>(npix), 0.0);
    cams.push_back(std::move(s));
  }
  return cams;
}

// The conditions of the frames at `t`: attitude from the element sets, the orbit position, and
// bodies, pedestal and dark current following the orbit phase.
FrameConditions frame_conditions(const time2& t, ElementFile& eph, OrbitTable& orbits) {
  FrameConditions c;
  c.t = t;
  c.ct = ctime(t);
  time2zelk_quaternion(eph, t, 1, 0, c.qsc);
  for (double& q : c.qsc) q = header_value(q);
  orbits.zelk_orbit2(t, c.iorb, c.forb);
  const double phase = 2.0 * M_PI * c.forb;
  // Sun, Moon and Venus well outside the default exclusion boxes, Sun above the camera's x-y
  // plane so that glare applies.
  const double sun_tx = 75.0 + 5.0 * std::sin(phase), sun_ty = 35.0;
  auto body = [](double tx, double ty, double zsign) {
    double x = std::tan(tx * DEG2RAD), y = std::tan(ty * DEG2RAD), z = 1.0;
    const double n = std::sqrt(x * x + y * y + 1.0);
    return std::array<double, 3>{header_value(zsign * x / n), header_value(zsign * y / n),
                                 header_value(zsign * z / n)};
  };
  c.sun = body(sun_tx, sun_ty, 1.0);
  c.moon = body(-60.0, 50.0, -1.0);
  c.venus = body(70.0, -40.0, 1.0);
  c.pedestal = header_value(100.0 + 2.0 * std::sin(phase));
  c.dark = header_value(12.0 + 1.5 * std::cos(phase));
  c.kdark = c.dark / double(SIM__CAL_DARK);
  return c;
}

// Whether a camera's frames carry the orbital pattern in PATTERN (camera 3 in mode 1).
bool with_orbital_pattern(int camera, int mode) { return camera == 3 && mode == 1; }

// Brings s.base to the PATTERN of orbit `iorb`: the calibration pattern, plus the orbital
// pattern where the camera's frames carry one (made again only when the orbit changes).
void update_pattern(CameraState& s, int mode, std::int32_t iorb, long npix) {
  const bool with_orb = with_orbital_pattern(s.camera, mode);
  if (s.base_orbit == (with_orb ? iorb : 0)) return;
  std::vector<float> orbp;
  if (with_orb) orbp = sim_orb_pattern(3, 1, iorb);
  for (long h = 0; h < npix; ++h) {
    const std::size_t u = static_cast<std::size_t>(h);
    s.base[u] = with_orb ? double(s.cal[u] + orbp[u]) : double(s.cal[u]);
  }
  s.base_orbit = with_orb ? iorb : 0;
}

// Glare amplitude as the map maker finds it from the Sun angles (0 where glare is kept or the
// Sun is not more than 1 degree above the camera's x-y plane).
double glare_amplitude(const CameraState& s, const std::array<double, 3>& sun,
                       const std::vector<float>& glare_table) {
  double g = 0.0;
  // The map maker's own threshold: no glare with the Sun 1 degree or less above the x-y plane.
  if (s.glare_on && sun[2] > QORM__SIN_1DEG) {
    const double thx = std::atan2(sun[0], sun[2]) / DEG2RAD;
    const double thy = std::atan2(sun[1], sun[2]) / DEG2RAD;
    const long ix = std::lround(double(1.0f / SIM__CDELT1) * thx + double(SIM__CRPIX1));
    const long iy = std::lround(double(1.0f / SIM__CDELT2) * std::fabs(thy) + double(SIM__CRPIX2));
    if (ix >= 1 && ix <= SIM__GLARE_NX && iy >= 1 && iy <= SIM__GLARE_NY) {
      g = glare_table[static_cast<std::size_t>((iy - 1) * SIM__GLARE_NX + ix - 1)];
    }
  }
  return g;
}

// The pixel values of s.image before cosmic rays: pedestal plus dark current times PATTERN
// everywhere, and on field-of-view pixels the sky (with noise drawn from `rng` in the order of
// the pixel list) through the geometric factor, the glare and the flat field.
void fill_pixels(CameraState& s, const FrameConditions& c, double g, const SimSky& sky,
                 double noise, SimRng& rng, long npix) {
  for (long h = 0; h < npix; ++h) {
    const std::size_t u = static_cast<std::size_t>(h);
    s.image[u] = static_cast<float>(c.pedestal + c.kdark * s.base[u]);
  }
  const quaternion qe2c = sim_equ2cam(c.qsc, s.camera);
  quaternion qc2e;
  quaternion_inverse(qe2c, qc2e);
  dcm m;
  quaternion_dcm(qc2e, m);
  for (const SimFovPixel& p : s.fov) {
    double x = p.c[0], y = p.c[1], z = p.c[2];
    dcm_rotate_xyz(m, x, y, z);
    const double n = std::sqrt(x * x + y * y + z * z);
    const std::array<double, 3> e = {x / n, y / n, z / n};
    double value = sim_sky_xyz(sky, e);
    if (noise > 0.0) value += noise * rng.normal();
    const std::size_t u = static_cast<std::size_t>(p.index - 1);
    const double v = value / double(p.geometric) + g * double(s.glare[u]);
    s.image[u] = static_cast<float>(c.pedestal + c.kdark * s.base[u] + double(s.lsff[u]) * v);
  }
}

// Adds a Poisson number (mean `mean`) of cosmic-ray hits at random pixels of `image` and lists
// them in `cosmic_text` under the frame `name`; returns the number of hits.
int add_cosmic_rays(std::vector<float>& image, const std::string& name, double mean,
                    const FrameSize& size, SimRng& rng, std::string& cosmic_text) {
  const int hits = rng.poisson(mean);
  for (int c = 0; c < hits; ++c) {
    const long h = rng.below(size.npix);
    const double value = std::round(1000.0 + 4000.0 * rng.uniform());
    image[static_cast<std::size_t>(h)] += static_cast<float>(value);
    cosmic_text += name + " " + std::to_string(h % size.nx + 1) + " " +
                   std::to_string(h / size.nx + 1) + " " + fmt("%.1f", value) + "\n";
  }
  return hits;
}

// Stores the values scaled as the reader will find them, which undoes the scaling.
void apply_reader_scale(std::vector<float>& image, int camera, int mode, const std::string& ct) {
  const double scale = sim_reader_scale(camera, mode, ct);
  if (scale != 1.0) {
    for (float& v : image) v = static_cast<float>(double(v) / scale);
  }
}

// Right ascension and declination of the camera axis [deg].
struct CameraAxis {
  double ra = 0.0, dec = 0.0;
};
CameraAxis camera_axis(const quaternion& qsc, int camera) {
  const std::array<double, 3> bore = sim_cam2equ(qsc, camera, {0.0, 0.0, 1.0});
  CameraAxis a;
  a.ra = std::atan2(bore[1], bore[0]) / DEG2RAD;
  if (a.ra < 0.0) a.ra += 360.0;
  a.dec = std::asin(std::max(-1.0, std::min(1.0, bore[2]))) / DEG2RAD;
  return a;
}

// What the frame file of one camera and instant records beside its pixels.
struct FrameRecord {
  int frame_nr = 0;
  int camera = 0, mode = 0;
  int hits = 0;
  CameraAxis axis;
  std::string cal_patt, orb_patt;
};

// The frame as a NIC file at `path`.
void write_nic_frame(const std::string& path, const std::vector<float>& image,
                     const FrameSize& size, const FrameConditions& c, const FrameRecord& r) {
  SimNicFields fields;
  fields.frame_nr = r.frame_nr;
  fields.camera = r.camera;
  fields.mode = r.mode;
  fields.nx = size.nx;
  fields.ny = size.ny;
  fields.t = c.t;
  fields.ra = r.axis.ra;
  fields.dec = r.axis.dec;
  fields.quat = c.qsc;
  fields.sun = c.sun;
  fields.moon = c.moon;
  fields.hits = r.hits;
  zelk_nic_write(path, image, size.nx, size.ny, sim_nic_header(fields));
}

// The frame as a gzip-compressed FITS file at `path`, with the keywords the reader takes.
void write_fits_frame(const std::string& path, const std::vector<float>& image,
                      const FrameSize& size, const FrameConditions& c, const FrameRecord& r) {
  FitsFile f{std::string(kRoutine)};
  f.create(path, true);
  f.create_image(FITS_FLOAT_IMG, {size.nx, size.ny});
  f.write_key("BZERO", 0, "no offset");
  f.write_key("FRAME_NR", r.frame_nr);
  f.write_key("CAMERA", r.camera);
  f.write_key("ROI_MAP", 0);
  f.write_key("MODE", r.mode);
  f.write_key("N_DATA", static_cast<int>(size.npix));
  f.write_key("TIME", c.ct, "frame time YYYY_DOY_hhmmss");
  f.write_key("EXPOSURE", 4);
  f.write_key("RA", r.axis.ra, "camera axis [deg]");
  f.write_key("DEC", r.axis.dec);
  f.write_key("ANGLE", 0.0);
  f.write_keys("QUAT", 1, 4, c.qsc.data(), "spacecraft attitude");
  f.write_keys("RQUAT", 1, 4, c.qsc.data());
  f.write_keys("SUN", 1, 3, c.sun.data(), "Sun direction, camera frame");
  f.write_keys("MOON", 1, 3, c.moon.data());
  f.write_keys("VENUS", 1, 3, c.venus.data());
  f.write_key("OBS_FRAM", 0);
  f.write_key("BOS_CHAN", 0);
  f.write_key("FIXED_BI", 0);
  f.write_key("CORRUPT_", 0);
  f.write_key("CR_HITS", r.hits);
  f.write_key("ATTITUDE", 1.0);
  f.write_key("CCD_TEMP", -60.0);
  f.write_key("BAD_DATA", 0.0);
  // Shutter open (bit 12), pedestal and dark current available and good (bits 0, 1).
  f.write_key("FLAGS", (1 << 12) | 3);
  f.write_key("PEDESTAL", c.pedestal);
  f.write_key("DARK_CUR", c.dark);
  f.write_key("SDARK003", c.dark);
  f.write_key("SDARK010", c.dark);
  f.write_key("DARK_AVE", c.dark);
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
  f.write_key("CAL_PATT", r.cal_patt);
  f.write_key("ORB_PATT", r.orb_patt);
  f.write_key("VERSION", 1.0);
  f.write_key("TLM_FILE", "zelk_sim.tlm");
  f.write_key("L1A_FILE", "zelk_sim.l1a");
  f.write_key("L1A_PNTR", r.frame_nr);
  f.write_image(image.data(), size.npix);
  f.close();
}

}  // namespace

void sim_write_frames(const SimOptions& o, const SimFolders& folders, const SimDrives& drives,
                      const SimSky& sky, const SimFrameTimes& times, ElementFile& eph,
                      OrbitTable& orbits, SimResult& result) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const int mode = o.mode;
  FrameSize size;
  size.nx = 1272 >> mode;
  size.ny = 256 >> mode;
  size.npix = static_cast<long>(size.nx) * size.ny;
  std::vector<CameraState> cams = camera_states(o.cameras, mode, size.npix);
  const std::vector<float> glare_table = sim_glare_table();

  SimRng rng(o.seed);
  std::string cosmic_text = "# frame column row value\n";
  for (long long k = 0; k < times.count; ++k) {
    const FrameConditions c = frame_conditions(
        at_ms(times.first.day, times.first.tod + k * 1000LL * o.cadence), eph, orbits);
    for (CameraState& s : cams) {
      const int camera = s.camera;
      const std::string name =
          std::string("c") + std::to_string(camera) + "m" + std::to_string(mode) + "_" + c.ct;
      update_pattern(s, mode, c.iorb, size.npix);
      fill_pixels(s, c, glare_amplitude(s, c.sun, glare_table), sky, o.noise, rng, size.npix);
      FrameRecord r;
      r.frame_nr = static_cast<int>(k + 1);
      r.camera = camera;
      r.mode = mode;
      r.hits = add_cosmic_rays(s.image, name, o.cosmic, size, rng, cosmic_text);
      apply_reader_scale(s.image, camera, mode, c.ct);

      // The frame file, in the day and camera folder of its drive.
      const fs::path dir = folders.root /
                           (std::string("drive") + std::to_string(drives.drive_of(c.t.day))) /
                           c.ct.substr(0, 8) / (std::string("c") + std::to_string(camera));
      fs::create_directories(dir, ec);
      r.axis = camera_axis(c.qsc, camera);
      std::string path;
      if (o.format == SimFrameFormat::nic) {
        path = (dir / (name + ".nic")).string();
        write_nic_frame(path, s.image, size, c, r);
      } else {
        path = (dir / (name + ".fts.gz")).string();
        r.cal_patt = std::string("c") + std::to_string(camera) + "cal_" + times.cal_time;
        r.orb_patt = with_orbital_pattern(camera, mode) ? sim_orb_pattern_name(orbits, c.iorb)
                                                        : std::string(" ");
        write_fits_frame(path, s.image, size, c, r);
      }
      result.frame_files.push_back(path);
      ++result.frames;
    }
  }
  write_text(folders.truth / "cosmic_rays.txt", cosmic_text);
}

}  // namespace zelk
