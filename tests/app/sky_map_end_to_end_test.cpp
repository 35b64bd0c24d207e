// End to end: zelk_sim writes a frame database of one camera-2 mode-2 orbit from a known sky
// (with noise and cosmic rays), zelk_qorm maps it, and the map is compared with the sky.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "app/zelk_sim.h"
#include "fits/fits_file.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::export_environment;

// Tolerance of a map bin against the sky model at the bin centre, for the smooth sky of the
// default seed without blobs (dipole 30, Galactic band 80 with width 8 deg):
//   - position: a vote comes from a pixel whose footprint holds the level-3 node centre, at most
//     half a 4x4-binned pixel diagonal (0.135 deg) away, and a node centre is within 0.071 deg of
//     its 0.1-degree map bin centre; the sky's steepest slope is 80/8 e^-1/2 + 30 pi/180 =
//     6.6 per deg, so at most 0.21 x 6.6 = 1.4;
//   - noise: sigma 1 per vote; a bin with at least 3 node values, over some 10^5 bins, stays
//     within 5 sigma of a single vote (5), and glitch rejection clips only the high side.
// So 7 in any bin; cosmic rays (1000 to 5000 added to one pixel) that were not rejected would
// shift a bin mean by 100 or more. The mean absolute difference stays near the noise of a bin
// mean, below 1.
constexpr double MAX_DIFF = 7.0;
constexpr double MEAN_DIFF = 1.0;

TEST(SkyMapEndToEnd, OneOrbitCamera2Mode2MatchesTheSky) {
  const fs::path root = test::scratch_root() / ("sky_e2e_" + std::to_string(getpid()));
  fs::remove_all(root);
  const test::ProgramResult sim = test::run_program(
      "zelk_sim", {root.string(), "camera=2", "mode=2", "orbit=1030", "cadence=8",
                   "fraction=0.3,0.45", "blobs=0", "cosmic=2", "seed=1"});
  ASSERT_EQ(sim.status, 0) << sim.out;
  export_environment(sim.out);
  const fs::path dest = root / "maps";
  fs::create_directories(dest);

  const test::ProgramResult run = test::run_program(
      "zelk_qorm", {"-start_time=1030", "-stop_time=1031", "-camera=2", "-mode=2",
                    "-destination=" + dest.string(), "-silent=3"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("All done (new skymap)"), std::string::npos) << run.out;

  // Exactly the map file: no temporary left beside it.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dest)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("c2sky_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 7), ".fts.gz");

  FitsFile f("test");
  f.open_read(files[0].string());
  EXPECT_EQ(f.hdu_count(), 18);
  std::vector<float> map(3600 * 1200);
  ASSERT_EQ(f.read_image(map.data(), static_cast<long long>(map.size())), 3600 * 1200);
  f.move_to_hdu(4);
  std::vector<std::uint8_t> counts(3600 * 1200);
  ASSERT_EQ(f.read_image(counts.data(), static_cast<long long>(counts.size())), 3600 * 1200);
  f.move_to_hdu(18);
  std::vector<std::int32_t> badpix(318 * 64);
  ASSERT_EQ(f.read_image(badpix.data(), static_cast<long long>(badpix.size())), 318 * 64);
  f.close();

  const SimSky sky = sim_default_sky(1, 0);
  long compared = 0;
  double sum = 0.0, worst = 0.0;
  for (int j = 1; j <= 1200; ++j) {
    for (int i = 1; i <= 3600; ++i) {
      const std::size_t k = std::size_t(j - 1) * 3600 + std::size_t(i - 1);
      if (counts[k] < 3) continue;
      const double d = std::fabs(map[k] - sim_sky_value(sky, (i - 0.5) / 10.0, (j - 600.5) / 10.0));
      sum += d;
      worst = std::max(worst, d);
      ++compared;
    }
  }
  std::printf("compared %ld bins: largest |map - sky| %.3f, mean %.3f\n", compared, worst,
              sum / double(compared));
  ASSERT_GT(compared, 10000);
  EXPECT_LE(worst, MAX_DIFF);
  EXPECT_LE(sum / compared, MEAN_DIFF);

  // The cosmic-ray pixels had votes rejected.
  long total_bad = 0;
  for (std::int32_t b : badpix) total_bad += b;
  EXPECT_GT(total_bad, 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelk
