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

}  // namespace

void sim_write_frames(const SimOptions& o, const SimFolders& folders, const SimDrives& drives,
                      const SimSky& sky, const SimFrameTimes& times, ElementFile& eph,
                      OrbitTable& orbits, SimResult& result) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path& root = folders.root;
  const time2 tbeg = times.first;
  const long long nframes = times.count;
  const std::string& cal_time = times.cal_time;
  const int mode = o.mode;
  const int nx = 1272 >> mode, ny = 256 >> mode;
  const long npix = static_cast<long>(nx) * ny;
  std::vector<CameraState> cams;
  for (int camera : o.cameras) {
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
  const std::vector<float> glare_table = sim_glare_table();

  SimRng rng(o.seed);
  std::string cosmic_text = "# frame column row value\n";
  const double sin1 = 0.01745240643728351;
  for (long long k = 0; k < nframes; ++k) {
    const time2 t = at_ms(tbeg.day, tbeg.tod + k * 1000LL * o.cadence);
    const std::string ct = ctime(t);
    quaternion qsc;
    time2zelk_quaternion(eph, t, 1, 0, qsc);
    for (double& c : qsc) c = header_value(c);
    std::int32_t iorb = 0;
    double forb = 0.0;
    orbits.zelk_orbit2(t, iorb, forb);
    const double phase = 2.0 * M_PI * forb;
    // Sun, Moon and Venus well outside the default exclusion boxes, Sun above the camera's x-y
    // plane so that glare applies.
    const double sun_tx = 75.0 + 5.0 * std::sin(phase), sun_ty = 35.0;
    auto body = [](double tx, double ty, double zsign) {
      double x = std::tan(tx * DEG2RAD), y = std::tan(ty * DEG2RAD), z = 1.0;
      const double n = std::sqrt(x * x + y * y + 1.0);
      return std::array<double, 3>{header_value(zsign * x / n), header_value(zsign * y / n),
                                   header_value(zsign * z / n)};
    };
    const std::array<double, 3> sun = body(sun_tx, sun_ty, 1.0);
    const std::array<double, 3> moon = body(-60.0, 50.0, -1.0);
    const std::array<double, 3> venus = body(70.0, -40.0, 1.0);
    const double pedestal = header_value(100.0 + 2.0 * std::sin(phase));
    const double dark = header_value(12.0 + 1.5 * std::cos(phase));
    const double kdark = dark / double(SIM__CAL_DARK);

    for (CameraState& s : cams) {
      const int camera = s.camera;
      const std::string name =
          std::string("c") + std::to_string(camera) + "m" + std::to_string(mode) + "_" + ct;
      // PATTERN: the calibration pattern, plus the orbital pattern for camera 3 in mode 1.
      const bool with_orb = camera == 3 && mode == 1;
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
      if (s.glare_on && sun[2] > sin1) {
        const double thx = std::atan2(sun[0], sun[2]) / DEG2RAD;
        const double thy = std::atan2(sun[1], sun[2]) / DEG2RAD;
        const long ix = std::lround(double(1.0f / SIM__CDELT1) * thx + double(SIM__CRPIX1));
        const long iy = std::lround(double(1.0f / SIM__CDELT2) * std::fabs(thy) + double(SIM__CRPIX2));
        if (ix >= 1 && ix <= SIM__GLARE_NX && iy >= 1 && iy <= SIM__GLARE_NY) {
          g = glare_table[static_cast<std::size_t>((iy - 1) * SIM__GLARE_NX + ix - 1)];
        }
      }
      for (long h = 0; h < npix; ++h) {
        const std::size_t u = static_cast<std::size_t>(h);
        s.image[u] = static_cast<float>(pedestal + kdark * s.base[u]);
      }
      const quaternion qe2c = sim_equ2cam(qsc, camera);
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
        if (o.noise > 0.0) value += o.noise * rng.normal();
        const std::size_t u = static_cast<std::size_t>(p.index - 1);
        const double v = value / double(p.geometric) + g * double(s.glare[u]);
        s.image[u] = static_cast<float>(pedestal + kdark * s.base[u] + double(s.lsff[u]) * v);
      }
      const int hits = rng.poisson(o.cosmic);
      for (int c = 0; c < hits; ++c) {
        const long h = rng.below(npix);
        const double value = std::round(1000.0 + 4000.0 * rng.uniform());
        s.image[static_cast<std::size_t>(h)] += static_cast<float>(value);
        cosmic_text += name + " " + std::to_string(h % nx + 1) + " " + std::to_string(h / nx + 1) +
                       " " + fmt("%.1f", value) + "\n";
      }
      const double scale = sim_reader_scale(camera, mode, ct);
      if (scale != 1.0) {
        for (float& v : s.image) v = static_cast<float>(double(v) / scale);
      }

      // The frame file.
      const fs::path dir = root / (std::string("drive") + std::to_string(drives.drive_of(t.day))) /
                           ct.substr(0, 8) / (std::string("c") + std::to_string(camera));
      fs::create_directories(dir, ec);
      const std::array<double, 3> bore = sim_cam2equ(qsc, camera, {0.0, 0.0, 1.0});
      double ra = std::atan2(bore[1], bore[0]) / DEG2RAD;
      if (ra < 0.0) ra += 360.0;
      const double dec = std::asin(std::max(-1.0, std::min(1.0, bore[2]))) / DEG2RAD;
      if (o.format == SimFrameFormat::nic) {
        SimNicFields fields;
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
      f.write_key("CAL_PATT", std::string("c") + std::to_string(camera) + "cal_" + cal_time);
      f.write_key("ORB_PATT", with_orb ? sim_orb_pattern_name(orbits, iorb) : std::string(" "));
      f.write_key("VERSION", 1.0);
      f.write_key("TLM_FILE", "zelk_sim.tlm");
      f.write_key("L1A_FILE", "zelk_sim.l1a");
      f.write_key("L1A_PNTR", static_cast<int>(k + 1));
      f.write_image(s.image.data(), npix);
      f.close();
      result.frame_files.push_back(path);
      ++result.frames;
    }
  }
  write_text(folders.truth / "cosmic_rays.txt", cosmic_text);
}

}  // namespace zelk
