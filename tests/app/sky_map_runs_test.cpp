// End to end for the other cameras: a short zelk_sim database of camera 1 in mode 2 and one of
// camera 3 in mode 1 (with its orbital patterns and glare) each give a map of their orbit that
// follows the sky.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "sim/zelk_sim.h"
#include "fits/fits_file.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// Median of |map - sky| / |sky| over the bins with counts. The sky is at least 70 and a bin mean
// carries noise of sigma 1 per vote at most, plus a position error of about 1 where the sky is
// steepest (see the camera-2 comparison), so the typical bin lies within 1 / 70 of the sky;
// a wrong pattern, flat field or glare correction would shift whole stretches by far more.
constexpr double MEDIAN_REL_DIFF = 0.015;

struct Case {
  const char* name;
  int camera, mode;
  int nx, ny;  // binned frame size
};

class SkyMapRuns : public testing::TestWithParam<Case> {};

TEST_P(SkyMapRuns, ShortStretchMakesAMap) {
  const Case& c = GetParam();
  const fs::path root = test::make_dir("sky_runs", c.name);
  const std::string camera = std::to_string(c.camera), mode = std::to_string(c.mode);
  const test::ProgramResult sim = test::run_program(
      "zelk_sim", {root.string(), "camera=" + camera, "mode=" + mode, "orbit=1030",
                   "cadence=16", "fraction=0.35,0.40", "blobs=0", "cosmic=1", "seed=3"});
  ASSERT_EQ(sim.status, 0) << sim.out;
  test::export_environment(sim.out);
  const fs::path dest = root / "maps";
  fs::create_directories(dest);

  const test::ProgramResult run = test::run_program(
      "zelk_qorm", {"-start_time=1030", "-stop_time=1031", "-camera=" + camera,
                    "-mode=" + mode, "-destination=" + dest.string(), "-silent=3"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("All done (new skymap)"), std::string::npos) << run.out;

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dest)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("c" + camera + "sky_", 0), 0u);

  FitsFile f("test");
  f.open_read(files[0].string());
  EXPECT_EQ(f.hdu_count(), 18);
  int key = 0;
  f.read_key("CAMERA", key);
  EXPECT_EQ(key, c.camera);
  f.read_key("MODE", key);
  EXPECT_EQ(key, c.mode);
  std::vector<float> map(3600 * 1200);
  ASSERT_EQ(f.read_image(map.data(), static_cast<long long>(map.size())), 3600 * 1200);
  f.move_to_hdu(4);
  std::vector<std::uint8_t> counts(3600 * 1200);
  ASSERT_EQ(f.read_image(counts.data(), static_cast<long long>(counts.size())), 3600 * 1200);
  f.move_to_hdu(18);
  const FitsImageInfo bad = f.image_info();
  EXPECT_EQ(bad.naxes[0], c.nx);
  EXPECT_EQ(bad.naxes[1], c.ny);
  f.close();

  const SimSky sky = sim_default_sky(3, 0);
  std::vector<double> relative;
  for (int j = 1; j <= 1200; ++j) {
    for (int i = 1; i <= 3600; ++i) {
      const std::size_t k = std::size_t(j - 1) * 3600 + std::size_t(i - 1);
      if (counts[k] == 0) continue;
      const double s = sim_sky_value(sky, (i - 0.5) / 10.0, (j - 600.5) / 10.0);
      relative.push_back(std::fabs(map[k] - s) / std::fabs(s));
    }
  }
  ASSERT_GT(relative.size(), 1000u);
  std::sort(relative.begin(), relative.end());
  const double median = relative[relative.size() / 2];
  std::cout << c.name << ": " << relative.size() << " bins, relative |map - sky| / |sky| median "
            << median << ", max " << relative.back() << "\n";
  EXPECT_LE(median, MEDIAN_REL_DIFF);
  fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(SkyMapCameras, SkyMapRuns,
                         testing::Values(Case{"c1m2", 1, 2, 318, 64}, Case{"c3m1", 3, 1, 636, 128}),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zelk
