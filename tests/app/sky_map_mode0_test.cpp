// End to end for unbinned frames: zelk_sim writes a short camera-2 mode-0 stretch of orbit 1030
// from a known sky (with noise and cosmic rays), zelk_qorm maps it at the mode's default level 5,
// and the map is compared with the sky and with the cosmic rays of the truth file.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "sim/zelk_sim.h"
#include "fits/fits_file.h"
#include "geometry/quaternion.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Unbinned frame size.
constexpr int NX0 = 1272, NY0 = 256;

// Tolerance of a map bin against the sky model at the bin centre, for the smooth sky of the
// default seed without blobs (dipole 30, Galactic band 80 with width 8 deg), derived as for the
// binned modes:
//   - position: a vote comes from a pixel whose footprint holds the level-5 node centre, at most
//     half an unbinned pixel diagonal (0.034 deg, a quarter of the 4x4-binned 0.135 deg) away,
//     and a node centre is within 0.071 deg of its 0.1-degree map bin centre; the sky's steepest
//     slope is 80/8 e^-1/2 + 30 pi/180 = 6.6 per deg, so at most 0.105 x 6.6 = 0.7;
//   - noise: sigma 1 per vote; a bin with at least 3 node values, over some 10^4 bins, stays
//     within 5 sigma of a single vote (5), and glitch rejection clips only the high side.
// So 6 in any bin; cosmic rays (1000 to 5000 added to one pixel) that were not rejected would
// shift a bin mean by 100 or more. The mean absolute difference stays near the noise of a bin
// mean, below 1.
constexpr double MAX_DIFF = 6.0;
constexpr double MEAN_DIFF = 1.0;
// The same bound relative to the sky, which is at least 70 everywhere (base 100 + dipole 30
// (e . d) + a band >= 0).
constexpr double SKY_MIN = 70.0;
constexpr double MAX_REL_DIFF = MAX_DIFF / SKY_MIN;

// One database of a short stretch of orbit 1030 (fractions 0.30 to 0.32, a frame every 8 s, some
// 16 frames) with 8 cosmic-ray hits a frame, so that a few dozen fall on field pixels, and its
// map, made once for the suite.
class SkyMapMode0 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(test::make_dir("sky_mode0", "c2m0"));
    sim_ = new test::ProgramResult(test::run_program(
        "zelk_sim", {root_->string(), "camera=2", "mode=0", "orbit=1030", "cadence=8",
                     "fraction=0.30,0.32", "blobs=0", "cosmic=8", "seed=1"}));
    if (sim_->status != 0) return;
    test::export_environment(sim_->out);
    fs::create_directories(*root_ / "maps");
    run_ = new test::ProgramResult(test::run_program(
        "zelk_qorm", {"-start_time=1030", "-stop_time=1031", "-camera=2", "-mode=0",
                      "-destination=" + (*root_ / "maps").string(), "-silent=3"}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    delete sim_;
    delete run_;
    root_ = nullptr;
    sim_ = nullptr;
    run_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(sim_->status, 0) << sim_->out;
    ASSERT_NE(run_, nullptr);
    ASSERT_EQ(run_->status, 1) << run_->out;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(*root_ / "maps")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    map_ = files[0];
  }

  static fs::path* root_;
  static test::ProgramResult* sim_;
  static test::ProgramResult* run_;
  fs::path map_;
};
fs::path* SkyMapMode0::root_ = nullptr;
test::ProgramResult* SkyMapMode0::sim_ = nullptr;
test::ProgramResult* SkyMapMode0::run_ = nullptr;

// The equatorial map and its counts, and the bad-pixel map (the last HDU) of a map file.
struct Mode0Map {
  int hdus = 0;
  std::vector<float> map = std::vector<float>(3600 * 1200);
  std::vector<std::uint8_t> counts = std::vector<std::uint8_t>(3600 * 1200);
  long badpix_nx = 0, badpix_ny = 0;
  std::vector<std::int32_t> badpix = std::vector<std::int32_t>(NX0 * NY0);
  int mode = -1;
  std::string first, last;  // STIME, ETIME
};

Mode0Map read_mode0_map(const fs::path& file) {
  Mode0Map m;
  FitsFile f("test");
  f.open_read(file.string());
  m.hdus = f.hdu_count();
  f.read_key("MODE", m.mode);
  f.read_key("STIME", m.first);
  f.read_key("ETIME", m.last);
  const long long n = 3600 * 1200;
  EXPECT_EQ(f.read_image(m.map.data(), n), n);
  f.move_to_hdu(4);
  EXPECT_EQ(f.read_image(m.counts.data(), n), n);
  f.move_to_hdu(m.hdus);
  const FitsImageInfo info = f.image_info();
  m.badpix_nx = info.naxes[0];
  m.badpix_ny = info.naxes[1];
  if (m.badpix_nx * m.badpix_ny == NX0 * NY0) {
    EXPECT_EQ(f.read_image(m.badpix.data(), NX0 * NY0), NX0 * NY0);
  }
  f.close();
  return m;
}

// A cosmic-ray hit of the truth file on a field pixel of a projected frame.
struct Hit {
  std::string frame;  // cNmM_YYYY_DOY_hhmmss
  int index = 0;      // frame pixel index (row - 1) * NX0 + column
  bool rejected = false;  // the bad-pixel map counts rejected votes of its pixel
};

std::vector<Hit> field_hits(const fs::path& root, const Mode0Map& m) {
  std::set<int> fov;
  for (const SimFovPixel& p : sim_fov_table(2, 0)) fov.insert(p.index);
  EXPECT_EQ(fov.size(), 60853u);
  std::vector<Hit> hits;
  std::ifstream truth(root / "truth" / "cosmic_rays.txt");
  EXPECT_TRUE(truth.good());
  for (std::string line; std::getline(truth, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Hit h;
    int column = 0, row = 0;
    double value = 0.0;
    fields >> h.frame >> column >> row >> value;
    const std::string t = h.frame.substr(5);  // cNmM_ then YYYY_DOY_hhmmss
    if (t < m.first || t > m.last) continue;
    h.index = (row - 1) * NX0 + column;
    if (fov.count(h.index) == 0) continue;
    h.rejected = m.badpix[std::size_t(h.index - 1)] > 0;
    hits.push_back(h);
  }
  return hits;
}

// The frame names of the database (cNmM_YYYY_DOY_hhmmss, in time order) and the equatorial
// unit vector of field pixel `index` in frame `name`, from the frame's attitude.
std::vector<std::string> frame_names(const fs::path& drive) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(drive)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("c2m0_", 0) == 0) names.push_back(n.substr(0, 20));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::array<double, 3> hit_direction(const fs::path& drive, const std::string& name, int index) {
  FitsFile f("test");
  f.open_read((drive / name.substr(5, 8) / "c2" / (name + ".fts.gz")).string());
  quaternion q{};
  for (int n = 0; n < 4; ++n) f.read_key("QUAT" + std::to_string(n + 1), q[std::size_t(n)]);
  f.close();
  for (const SimFovPixel& p : sim_fov_table(2, 0)) {
    if (p.index == index) return sim_cam2equ(q, 2, p.c);
  }
  ADD_FAILURE() << "no field pixel " << index;
  return {0.0, 0.0, 1.0};
}

TEST_F(SkyMapMode0, ShortStretchAtLevel5MatchesTheSky) {
  const std::string& out = run_->out;
  EXPECT_NE(out.find("camera 2 in mode 0 (1x1 binned) @ level 5"), std::string::npos) << out;
  EXPECT_NE(out.find("%qorm_init-I-60853, pixels inside the FOV"), std::string::npos) << out;
  EXPECT_NE(out.find("%qorm_init-W-(22,191), ditched edge pixel inside fov"), std::string::npos);
  EXPECT_NE(out.find("All done (new skymap)"), std::string::npos) << out;

  const Mode0Map m = read_mode0_map(map_);
  EXPECT_EQ(m.hdus, 18);
  EXPECT_EQ(m.mode, 0);
  EXPECT_EQ(m.badpix_nx, NX0);
  EXPECT_EQ(m.badpix_ny, NY0);

  // A hit in the first or last frames of the stretch, where a node may hold it with too little
  // company, can escape the glitch rejection (see the cosmic-ray test); the bins within 0.15 deg
  // of its direction (a pixel footprint of 0.05 deg plus a bin half diagonal) are left out of
  // the comparison. A hit that escapes anywhere else is a fault.
  const fs::path drive = *root_ / "drive1";
  const std::vector<std::string> frames = frame_names(drive);
  ASSERT_GE(frames.size(), 10u);
  std::vector<std::array<double, 3>> escaped;
  for (const Hit& h : field_hits(*root_, m)) {
    if (h.rejected) continue;
    const long at = std::find(frames.begin(), frames.end(), h.frame) - frames.begin();
    EXPECT_TRUE(at < 2 || at >= long(frames.size()) - 2) << h.frame << " " << h.index;
    escaped.push_back(hit_direction(drive, h.frame, h.index));
  }
  const double near_hit = std::cos(0.15 * M_PI / 180.0);

  const SimSky sky = sim_default_sky(1, 0);
  long compared = 0, with_counts = 0, left_out = 0;
  double sum = 0.0, worst = 0.0, rel_worst = 0.0;
  for (int j = 1; j <= 1200; ++j) {
    for (int i = 1; i <= 3600; ++i) {
      const std::size_t k = std::size_t(j - 1) * 3600 + std::size_t(i - 1);
      if (m.counts[k] == 0) continue;
      ++with_counts;
      const double ra = (i - 0.5) / 10.0 * M_PI / 180.0, dec = (j - 600.5) / 10.0 * M_PI / 180.0;
      const std::array<double, 3> b = {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra),
                                       std::sin(dec)};
      const auto near = [&](const std::array<double, 3>& e) {
        return e[0] * b[0] + e[1] * b[1] + e[2] * b[2] > near_hit;
      };
      if (std::any_of(escaped.begin(), escaped.end(), near)) {
        ++left_out;
        continue;
      }
      const double s = sim_sky_value(sky, (i - 0.5) / 10.0, (j - 600.5) / 10.0);
      const double d = std::fabs(m.map[k] - s);
      rel_worst = std::max(rel_worst, d / std::fabs(s));
      if (m.counts[k] < 3) continue;
      sum += d;
      worst = std::max(worst, d);
      ++compared;
    }
  }
  std::printf("mode 0: %ld bins with counts, %ld near %zu escaped hits left out, %ld compared: "
              "largest |map - sky| %.3f, mean %.3f, largest relative %.4f\n",
              with_counts, left_out, escaped.size(), compared, worst,
              sum / double(std::max(compared, 1L)), rel_worst);
  ASSERT_GT(compared, 5000);
  EXPECT_LE(worst, MAX_DIFF);
  EXPECT_LE(sum / double(compared), MEAN_DIFF);
  // Bins of 1 or 2 node values too: the bound of 5 sigma per vote holds for them as well.
  EXPECT_LE(rel_worst, MAX_REL_DIFF);
}

// Cosmic rays of the truth file on field-of-view pixels of projected frames stand 1000 or more
// above the sky; at level 5 a pixel votes into some 10 nodes, each of which also holds the votes
// of its neighbouring pixels and of the frames before and after, so the hit is rejected as a
// glitch and counted in the bad-pixel map. Only hits in the first or last frames of the stretch,
// where a node may see the hit with too little company, can escape; we require 90 %.
TEST_F(SkyMapMode0, CosmicRaysAreRejected) {
  const Mode0Map m = read_mode0_map(map_);
  long hits = 0, found = 0;
  for (const Hit& h : field_hits(*root_, m)) {
    ++hits;
    if (h.rejected) ++found;
  }
  const double fraction = hits > 0 ? double(found) / double(hits) : 0.0;
  std::cout << "mode 0 cosmic-ray hits on field pixels of projected frames: " << hits
            << ", with rejected votes in the bad-pixel map: " << found << " (" << fraction
            << ")\n";
  // Some 8 hits a frame over about 16 frames, of which about 1 in 5 fall inside the field.
  ASSERT_GE(hits, 10);
  EXPECT_GE(fraction, 0.9);
}

}  // namespace
}  // namespace zelk
