// zelk_sim: the database it writes is read back by the program's own readers, recovers the
// known sky through the frame correction, sweeps the sky, and is the same for the same seed.
#include "sim/zelk_sim.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "cal/calibration_patterns.h"
#include "cal/correction_maps.h"
#include "cal/orbital_patterns.h"
#include "ephem/element_file.h"
#include "frame/frame_list.h"
#include "frame/frame_paths.h"
#include "frame/frame_reader.h"
#include "frame/frame_selection.h"
#include "geometry/attitude.h"
#include "geometry/camera_geometry.h"
#include "orbit/orbit_table.h"
#include "os/logical_names.h"
#include "os/open_file.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
constexpr double kDeg = 0.017453292519943295;
// The open option word the main loop passes to the frame reader.
constexpr int NIC_MODE = OPEN__NAMED | OPEN__ONCE | OPEN__ASGIVEN | OPEN__QUIET;
using test::write_db;

fs::path make_dir(const std::string& tag) { return test::make_dir("zelk_sim_test", tag); }

std::vector<std::string> files_of(const SimResult& r, int camera) {
  std::vector<std::string> out;
  const std::string tag = "/c" + std::to_string(camera) + "m";
  for (const std::string& f : r.frame_files) {
    if (f.find(tag) != std::string::npos) out.push_back(f);
  }
  return out;
}

std::string base_name(const std::string& path) {
  std::string n = fs::path(path).filename().string();
  return n.substr(0, n.find('.'));
}

// The sky direction of a camera-frame vector for a frame's header attitude, by the map maker's
// chain: QUAT x QCAM x QORQA, inverted, applied to the vector.
std::array<double, 3> sky_direction(const HDR& hdr, int camera, const std::array<double, 3>& c) {
  quaternion q = {hdr.slot(HDR_QUAT), hdr.slot(HDR_QUAT + 1), hdr.slot(HDR_QUAT + 2),
                  hdr.slot(HDR_QUAT + 3)};
  quaternion_multiply(q, QCAM[static_cast<std::size_t>(camera - 1)], q);
  quaternion_multiply(q, QORQA, q);
  quaternion_inverse(q, q);
  double x = c[0], y = c[1], z = c[2];
  quaternion_rotate_xyz(q, x, y, z);
  const double n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

// A short stretch of one orbit: cameras 2 (mode 1, no glare) and 3 (mode 1: glare and the
// orbital pattern), with noise and cosmic rays.
class SimShortStretch : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(make_dir("short"));
    result_ = new SimResult(write_db(*dir_, {"camera=2,3", "mode=1", "fraction=0.40,0.42",
                                             "cadence=8", "noise=1", "cosmic=3", "seed=7"}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete result_;
    delete dir_;
  }
  static fs::path* dir_;
  static SimResult* result_;
};
fs::path* SimShortStretch::dir_ = nullptr;
SimResult* SimShortStretch::result_ = nullptr;

TEST_F(SimShortStretch, ListerFindsEveryFrameInTimeOrderAndAllPassSelection) {
  ASSERT_GT(result_->frames, 10);
  OrbitTable orbits;
  time2 tbeg, tend;
  orbits.zelk_orbit_time2(1030, -0.2, tbeg);
  orbits.zelk_orbit_time2(1030, 1.2, tend);
  for (int camera : {2, 3}) {
    SCOPED_TRACE(camera);
    const std::vector<std::string> expected = files_of(*result_, camera);
    SayCapture capture;
    std::string& sink = capture.text;
    std::string list;
    FrameDrives drives;  // the database's drives, read afresh
    FrameListNotes notes;
    FrameReader reader(drives);
    const int n = zelk_frm_getlist(drives, notes, tbeg, tend, camera, 1, true, "ZELKDB?", list);
    std::ifstream in(list);
    std::vector<std::string> listed;
    for (std::string line; std::getline(in, line);) listed.push_back(line);
    in.close();
    fs::remove(list);
    FrameSelection selection;
    HDROK hdrok{};
    std::vector<float> frame(FRM__VALUES);
    int accepted = 0;
    for (const std::string& name : listed) {
      std::string file = name;
      int nx = 0, ny = 0, nbytes = 0;
      float factor = 0.0f;
      HDR hdr;
      ASSERT_TRUE(
        reader.zelk_frm_read(NIC_MODE, file, FRM__VALUES, -1, nx, ny, nbytes, frame, hdr, factor));
      EXPECT_EQ(nx, 636);
      EXPECT_EQ(ny, 128);
      EXPECT_EQ(hdr.whole(HDR_CAMERA), camera);
      if (selection.zelk_frm_ok("", base_name(name), hdr, hdrok, 0)) ++accepted;
    }
    EXPECT_EQ(n, static_cast<int>(expected.size()));
    EXPECT_EQ(listed, expected);  // every frame, in time order
    EXPECT_EQ(accepted, n) << sink;
  }
}

// Runs the frame correction forwards with the inputs read by the program's loaders and checks
// that corrected value x geometric factor = sky model + noise, and that the cosmic-ray hits of
// the truth file are where they are said to be.
TEST_F(SimShortStretch, CorrectionRecoversTheSkyAndTheCosmicRays) {
  const SimSky sky = sim_default_sky(7, 8);
  std::map<std::string, std::vector<std::pair<long, double>>> hits;  // frame -> (H, value)
  {
    std::ifstream in(*dir_ / "truth" / "cosmic_rays.txt");
    std::string line;
    std::getline(in, line);
    std::string name;
    long col = 0, row = 0;
    double value = 0;
    while (in >> name >> col >> row >> value) hits[name].push_back({(row - 1) * 636 + col, value});
  }
  ASSERT_FALSE(hits.empty());
  // The truth file's sky model is the one the test builds from the seed.
  {
    std::ifstream in(*dir_ / "truth" / "sky_model.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("blob"), std::string::npos);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", sky.blobs[0].ra);
    EXPECT_NE(text.find(buf), std::string::npos);
  }

  SayCapture capture;
  const int mode = 1, nx = 636, ny = 128;
  std::vector<float> frame(FRM__VALUES), cal(FRM__VALUES), orb(FRM__VALUES), lsff(FRM__VALUES),
      glare(FRM__VALUES), table(QORM__GLARE_TABLE);
  std::vector<std::int32_t> mask(4320000 + 2 * 640000, 7);
  zelk_get_starmask(4320000, 640000, mask);
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](std::int32_t m) { return m == 0; }));
  long checked_hits = 0;
  for (int camera : {2, 3}) {
    SCOPED_TRACE(camera);
    CalPatterns cal_store;
    OrbPatterns orb_store;
    zelk_cal_init(cal_store);
    zelk_get_lsff(mode, camera, lsff);
    float crpix1 = 0, crpix2 = 0, rdelt1 = 0, rdelt2 = 0;
    if (sim_glare_removed(camera, mode)) {
      zelk_get_glare(camera, mode, glare, table, crpix1, crpix2, rdelt1, rdelt2);
    }
    const std::vector<SimFovPixel> fov = sim_fov_table(camera, mode);
    double sum2 = 0.0;
    long count = 0;
    FrameDrives drives;  // not used: the frames are named with their directory
    FrameReader reader(drives);
    // The loaders write their outputs only when they read a new pattern.
    std::string cal_name;
    float cal_dark = 0.0f;
    std::fill(orb.begin(), orb.end(), 0.0f);
    for (const std::string& path : files_of(*result_, camera)) {
      std::string file = path;
      int fx = 0, fy = 0, nbytes = 0;
      float factor = 0.0f;
      HDR hdr;
      ASSERT_TRUE(reader.zelk_frm_read(NIC_MODE, file, FRM__VALUES, -1, fx, fy, nbytes, frame, hdr,
                                       factor));
      bool is_new = false;
      double version = 0.0;
      zelk_cal_get(cal_store, {"", 0, camera, mode, 0, zelk_hdr_time(hdr)}, cal_name, cal,
                   cal_dark, is_new, version);
      if (camera == 3) {
        zelk_orb_get(orb_store, zelk_hdr_get_str(HDR_ORB_PATT, hdr), mode, -1, cal_name, orb,
                     is_new, version);
      }
      const double p = hdr.slot(HDR_PEDESTAL), k = hdr.slot(HDR_DARK_CUR) / cal_dark;
      double g = 0.0;
      const double sx = hdr.slot(HDR_SUN), sy = hdr.slot(HDR_SUN + 1), sz = hdr.slot(HDR_SUN + 2);
      if (sim_glare_removed(camera, mode) && sz > 0.01745240643728351) {
        const long ix = std::lround(rdelt1 * std::atan2(sx, sz) / kDeg + crpix1);
        const long iy = std::lround(rdelt2 * std::fabs(std::atan2(sy, sz) / kDeg) + crpix2);
        ASSERT_TRUE(ix >= 1 && ix <= 90 && iy >= 1 && iy <= 180);
        g = table[static_cast<std::size_t>((iy - 1) * 90 + ix - 1)];
        EXPECT_GT(g, 0.0);
      }
      const auto& frame_hits = hits[base_name(path)];
      for (const SimFovPixel& px : fov) {
        const std::size_t u = static_cast<std::size_t>(px.index - 1);
        const double v = (frame[u] - p - k * (double(cal[u]) + orb[u])) / lsff[u] - g * glare[u];
        const std::array<double, 3> e = sky_direction(hdr, camera, px.c);
        const double resid = v * px.geometric - sim_sky_xyz(sky, e);
        auto hit = std::find_if(frame_hits.begin(), frame_hits.end(),
                                [&](const auto& h) { return h.first == px.index; });
        if (hit != frame_hits.end()) {
          EXPECT_GT(resid, 500.0);
          ++checked_hits;
          continue;
        }
        ASSERT_LT(std::fabs(resid), 6.0) << file << " pixel " << px.index;
        sum2 += resid * resid;
        ++count;
      }
      // Outside the field of view the frame is pedestal plus the scaled pattern (and hits).
      for (long h = 1; h <= static_cast<long>(nx) * ny; h += 97) {
        if (std::any_of(fov.begin(), fov.end(), [&](const SimFovPixel& f) { return f.index == h; }))
          continue;
        if (std::any_of(frame_hits.begin(), frame_hits.end(),
                        [&](const auto& x) { return x.first == h; }))
          continue;
        const std::size_t u = static_cast<std::size_t>(h - 1);
        EXPECT_NEAR(frame[u], p + k * (double(cal[u]) + orb[u]), 1e-3);
      }
    }
    const double rms = std::sqrt(sum2 / double(count));
    EXPECT_GT(rms, 0.95);
    EXPECT_LT(rms, 1.05);
  }
  EXPECT_GT(checked_hits, 0);
}

TEST_F(SimShortStretch, HeaderAttitudeAgreesWithTheEphemeris) {
  ElementFile eph;  // reads the element file the database holds
  FrameDrives drives;  // not used: the frames are named with their directory
  FrameReader reader(drives);
  for (const std::string& path : files_of(*result_, 2)) {
    std::string file = path;
    std::vector<float> frame(FRM__VALUES);
    int nx = 0, ny = 0, nbytes = 0;
    float factor = 0.0f;
    HDR hdr;
    SayCapture capture;
    ASSERT_TRUE(
        reader.zelk_frm_read(NIC_MODE, file, FRM__VALUES, -1, nx, ny, nbytes, frame, hdr, factor));
    quaternion q;
    time2zelk_quaternion(eph, zelk_hdr_time(hdr), 2, 0, q);
    // The header carries 15 significant digits.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(hdr.slot(HDR_QUAT + i), q[i], 1e-14);
  }
}

// One whole orbit of all three cameras at a coarse cadence covers nearly the whole sky.
TEST(SimSweep, PixelsOfOneOrbitSweepTheSky) {
  const fs::path dir = make_dir("sweep");
  const SimResult r = write_db(dir, {"camera=1,2,3", "mode=2", "fraction=0,1", "cadence=30",
                                     "noise=0", "cosmic=0", "blobs=0"});
  std::vector<char> cell(360 * 180, 0);
  SayCapture capture;
  std::vector<float> frame(FRM__VALUES);
  FrameDrives drives;  // not used: the frames are named with their directory
  FrameReader reader(drives);
  std::array<std::vector<SimFovPixel>, 3> fov = {sim_fov_table(1, 2), sim_fov_table(2, 2),
                                                 sim_fov_table(3, 2)};
  for (const std::string& path : r.frame_files) {
    std::string file = path;
    int nx = 0, ny = 0, nbytes = 0;
    float factor = 0.0f;
    HDR hdr;
    ASSERT_TRUE(
        reader.zelk_frm_read(NIC_MODE, file, FRM__VALUES, -1, nx, ny, nbytes, frame, hdr, factor));
    const int camera = static_cast<int>(hdr.whole(HDR_CAMERA));
    const auto& table = fov[static_cast<std::size_t>(camera - 1)];
    for (std::size_t k = 0; k < table.size(); k += 3) {
      const std::array<double, 3> e = sky_direction(hdr, camera, table[k].c);
      double ra = std::atan2(e[1], e[0]) / kDeg;
      if (ra < 0) ra += 360.0;
      const double dec = std::asin(std::clamp(e[2], -1.0, 1.0)) / kDeg;
      const int i = std::min(359, static_cast<int>(ra));
      const int j = std::min(179, static_cast<int>(dec + 90.0));
      cell[static_cast<std::size_t>(j * 360 + i)] = 1;
    }
  }
  double covered = 0.0, total = 0.0;
  for (int j = 0; j < 180; ++j) {
    const double w = std::sin((j - 89) * kDeg) - std::sin((j - 90) * kDeg);  // cell area
    for (int i = 0; i < 360; ++i) {
      total += w;
      if (cell[static_cast<std::size_t>(j * 360 + i)]) covered += w;
    }
  }
  EXPECT_GT(covered / total, 0.90) << "sky fraction covered " << covered / total;
  fs::remove_all(dir);
}

std::map<std::string, std::string> read_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), root).string()] =
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  return files;
}

// The program: the same seed gives the same files byte for byte (the env file names the folder
// itself and is left out); the printed lines are the exports of that folder.
TEST(SimProgram, SameSeedSameBytes) {
  const fs::path a = make_dir("bytes_a"), b = make_dir("bytes_b"), c = make_dir("bytes_c");
  const std::vector<std::string> opts = {"-camera=3", "-mode=1", "-fraction=0.5,0.502",
                                         "-cadence=4", "-seed=11", "-cosmic=2"};
  auto run = [&](const fs::path& d, std::vector<std::string> extra) {
    std::vector<std::string> args = {d.string()};
    args.insert(args.end(), opts.begin(), opts.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_program("zelk_sim", args);
  };
  const test::ProgramResult ra = run(a, {});
  const test::ProgramResult rb = run(b, {});
  const test::ProgramResult rc = run(c, {"-seed=12"});
  ASSERT_EQ(ra.status, 0) << ra.out;
  ASSERT_EQ(rb.status, 0);
  EXPECT_NE(ra.out.find("export ZELKDB1=" + (a / "drive1").string() + "\n"), std::string::npos)
      << ra.out;
  EXPECT_NE(ra.out.find("export EPHEM=" + (a / "ephem").string() + "\n"), std::string::npos);
  std::istringstream lines(ra.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.rfind("export ", 0) == 0 || line.rfind("# orbits 1030 to 1030", 0) == 0)
        << line;
  }
  auto fa = read_tree(a), fb = read_tree(b), fc = read_tree(c);
  fa.erase("env.sh");
  fb.erase("env.sh");
  fc.erase("env.sh");
  EXPECT_GT(fa.size(), 10u);
  EXPECT_TRUE(std::any_of(fa.begin(), fa.end(),
                          [](const auto& f) { return f.first.rfind("db/orb/c3orb_", 0) == 0; }));
  ASSERT_EQ(fa.size(), fb.size());
  for (const auto& [name, bytes] : fa) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fb.count(name));
    EXPECT_TRUE(bytes == fb[name]);
  }
  // Another seed changes the frames and the truth, not the calibration files.
  int differ = 0;
  for (const auto& [name, bytes] : fa) {
    if (fc.count(name) && bytes != fc[name]) ++differ;
  }
  EXPECT_GT(differ, 0);
  EXPECT_TRUE(fa["db/glare_multiplier.fts.gz"] == fc["db/glare_multiplier.fts.gz"]);
  for (const fs::path& d : {a, b, c}) fs::remove_all(d);
}

TEST(SimProgram, BadOptionsStop) {
  const fs::path d = make_dir("bad");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{d.string(), "-camera=4"}, {d.string(), "-mode=3"},
        {d.string(), "-fraction=0.5"}, {d.string(), "-bogus=1"}, {"-camera=2"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(test::run_program("zelk_sim", args).status, 2);
  }
  fs::remove_all(d);
}

TEST(SimSkyModel, AnalyticValuesAndBlobs) {
  SimSky sky;
  sky.blobs.push_back({10.0, -20.0, 100.0, 1.0});
  // At the blob centre the blob adds its amplitude; one sigma away exp(-1/2) of it.
  const double base = [&] {
    SimSky s = sky;
    s.blobs.clear();
    return sim_sky_value(s, 10.0, -20.0);
  }();
  EXPECT_NEAR(sim_sky_value(sky, 10.0, -20.0) - base, 100.0, 1e-9);
  SimSky no_blob = sky;
  no_blob.blobs.clear();
  EXPECT_NEAR(sim_sky_value(sky, 10.0, -19.0) - sim_sky_value(no_blob, 10.0, -19.0),
              100.0 * std::exp(-0.5), 1e-6);
  // The dipole peaks at its direction, the band at its great circle.
  SimSky dip;
  dip.band = 0.0;
  EXPECT_NEAR(sim_sky_value(dip, dip.dipole_ra, dip.dipole_dec), dip.base + dip.dipole, 1e-9);
  EXPECT_NEAR(sim_sky_value(dip, dip.dipole_ra + 180.0, -dip.dipole_dec), dip.base - dip.dipole,
              1e-9);
  const SimSky flat = sim_default_sky(3, 8, true);
  EXPECT_EQ(sim_sky_value(flat, 123.0, 45.0), flat.base);
  // The same seed places the same blobs.
  const SimSky s1 = sim_default_sky(5, 8), s2 = sim_default_sky(5, 8), s3 = sim_default_sky(6, 8);
  ASSERT_EQ(s1.blobs.size(), 8u);
  EXPECT_EQ(s1.blobs[3].ra, s2.blobs[3].ra);
  EXPECT_NE(s1.blobs[3].ra, s3.blobs[3].ra);
}

}  // namespace
}  // namespace zelk
