// zelk_tool info, run as a user runs it, on small hand-made map files, checked against astropy
// and numpy (map_info_check.py, run by the system Python that Debian's python3-astropy extends):
// the run from the header, and per sky map the covered fraction, median, 1 and 99 percentiles
// and largest count. The maps hold what the rule for "a bin holds a value" must sort out: the
// missing value, NaN, the float marker, values in bins without votes, many equal values, an even
// number of values (the median between two), and a polar map left empty by a sky window.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "fits/fits_file.h"
#include "look/map_summary.h"
#include "support/json.h"
#include "support/missing_values.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::run_program;

constexpr const char* SYSTEM_PYTHON = "/usr/bin/python3";
constexpr int EQ_NX = 40, EQ_NY = 20, POLE_N = 10;

// Writes a map: `orbit` false for a whole-range map (no ORBIT, no TIME).
void write_map(const fs::path& path, bool orbit) {
  FitsFile f("test");
  f.create(path.string(), true);
  std::vector<float> eq(std::size_t(EQ_NX * EQ_NY));
  std::vector<std::uint8_t> eq_counts(eq.size(), 4);
  for (std::size_t k = 0; k < eq.size(); ++k) {
    eq[k] = float((k * 7) % 50) * 0.37f + 0.25f;  // values repeat: ties
    if (k % 11 == 0) eq[k] = 0.0f;                 // the missing value
    if (k % 13 == 0) eq_counts[k] = 0;              // a value in a bin without votes
    if (k % 17 == 0) eq_counts[k] = std::uint8_t(1 + k % 9);
  }
  eq[5] = std::nanf("");
  eq[6] = badr4();
  eq[8] = 1.0e6f;  // an outlier: the largest value, above the 99th percentile
  eq_counts[9] = 127;
  f.create_image(FITS_FLOAT_IMG, {EQ_NX, EQ_NY});
  f.write_key("IMG_TYPE", "skymap_sky", "Image type");
  f.write_key("CAMERA", 3, "Camera");
  f.write_key("MODE", 0, "Mode");
  f.write_key("STIME", "2003_100_123501", "First frame used");
  f.write_key("ETIME", "2003_100_140000", "Last frame used");
  f.write_key("NFRAMES", 50, "Total nr frames");
  f.write_key("IFRAMES", 44, "Nr frames used");
  if (orbit) {
    f.write_key("ORBIT", 2001, "Orbit number");
    f.write_key("TIME", "2003_100_123456.789", "Orbit start time");
  }
  auto sky_keys = [&](double crpix1, double crpix2, double cdelt1, double cdelt2) {
    f.write_key_fixed("CRPIX1", crpix1, 2);
    f.write_key_fixed("CRPIX2", crpix2, 2);
    f.write_key_fixed("CDELT1", cdelt1, 2);
    f.write_key_fixed("CDELT2", cdelt2, 2);
  };
  sky_keys(0.5, 10.5, 9.0, 6.0);
  f.write_key_fixed("BAD_DATA", 0.0, 2);
  f.write_image(eq.data(), (long long)eq.size());
  // North: 100 bins, 98 with values (an even count), two of them without votes.
  std::vector<float> north(std::size_t(POLE_N * POLE_N));
  for (std::size_t k = 0; k < north.size(); ++k) north[k] = 150.0f + float(k % 10) * 0.5f;
  std::vector<std::uint8_t> north_counts(north.size(), 2);
  north_counts[3] = north_counts[40] = 0;
  f.create_image(FITS_FLOAT_IMG, {POLE_N, POLE_N});
  sky_keys(5.5, 5.5, 4.0, 4.0);
  f.write_key_fixed("BAD_DATA", 0.0, 2);
  f.write_image(north.data(), (long long)north.size());
  // South: outside the sky window, no data.
  f.create_image(FITS_FLOAT_IMG, {0});
  f.write_key_fixed("BAD_DATA", 0.0, 2);
  f.create_image(FITS_BYTE_IMG, {EQ_NX, EQ_NY});
  sky_keys(0.5, 10.5, 9.0, 6.0);
  f.write_image(eq_counts.data(), (long long)eq_counts.size());
  f.create_image(FITS_BYTE_IMG, {POLE_N, POLE_N});
  sky_keys(5.5, 5.5, 4.0, 4.0);
  f.write_image(north_counts.data(), (long long)north_counts.size());
  f.create_image(FITS_BYTE_IMG, {0});
  f.close();
}

int run_shell(const std::string& command, std::string& out) {
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  const int w = ::pclose(p);
  return WIFEXITED(w) ? WEXITSTATUS(w) : -1;
}

class MapInfo : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_root() /
           ("map_info_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(MapInfo, AgreesWithAstropyAndNumpy) {
  ASSERT_TRUE(fs::exists(SYSTEM_PYTHON)) << "install python3-astropy (tools/install_deps.sh)";
  const std::string script = std::string(ZELK_TEST_DATA) + "/../look/map_info_check.py";
  for (bool orbit : {true, false}) {
    SCOPED_TRACE(orbit ? "orbit map" : "whole-range map");
    const fs::path map = dir_ / (orbit ? "c3sky_2003_100_123456.fts.gz" : "c3sky_onesky.fts.gz");
    write_map(map, orbit);
    const auto r = run_program("zelk_tool", {"info", map.string(), "--json"});
    ASSERT_EQ(r.status, 0) << r.out;
    const Json record = json_parse(r.out);  // one JSON object, nothing else
    EXPECT_EQ(record["file"].as_string(), map.string());
    const fs::path json = dir_ / "info.json";
    std::ofstream(json) << r.out;
    std::string out;
    EXPECT_EQ(run_shell(std::string(SYSTEM_PYTHON) + " " + script + " " + map.string() + " " +
                            json.string(),
                        out),
              0)
        << out;
    // Hand-worked: the south map is empty, the north one has 98 values of 100 bins.
    const Json& north = record["maps"].as_array()[1];
    EXPECT_EQ(north["bins_with_value"].as_int(), 98);
    EXPECT_EQ(north["max_count"].as_int(), 2);
    const Json& south = record["maps"].as_array()[2];
    EXPECT_EQ(south["bins"].as_int(), 0);
    EXPECT_TRUE(south["median"].is_null());
    EXPECT_EQ(record["orbit"].is_null(), !orbit);

    // The text form says the same, one labelled value a line.
    const auto text = run_program("zelk_tool", {"info", map.string()});
    ASSERT_EQ(text.status, 0) << text.out;
    const std::vector<std::string> lines = {
        "camera 3", "mode 0", std::string("orbit ") + (orbit ? "2001" : "none"),
        std::string("orbit_start ") + (orbit ? "2003_100_123456.789" : "none"),
        "first_frame 2003_100_123501", "frames_used 44", "frames_listed 50",
        "equatorial_max_count 127", "north_bins 100", "north_covered 0.98", "south_bins 0",
        "south_median none"};
    for (const std::string& line : lines) {
      EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << line << "\n" << text.out;
    }
    fs::remove(json);
  }
}

// The percentile rule on cases worked by hand (numpy.percentile gives the same).
TEST(MapInfoPercentile, LinearBetweenNeighbours) {
  struct Case {
    std::vector<double> sorted;
    double percent, expect;
  };
  const Case cases[] = {
      {{7.0}, 1.0, 7.0},                     // one value
      {{1.0, 2.0}, 50.0, 1.5},               // half way
      {{1.0, 2.0, 3.0, 4.0, 5.0}, 99.0, 4.96},  // v = 3.96
      {{1.0, 2.0, 3.0, 4.0, 5.0}, 1.0, 1.04},
      {{9.0, 9.0, 9.0, 9.0, 10.0}, 99.0, 9.96},
      {{0.0, 10.0}, 100.0, 10.0},            // the top: no neighbour above
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_NEAR(percentile_linear(c.sorted, c.percent), c.expect, 1e-12);
  }
}

TEST_F(MapInfo, NotAMapStops) {
  {
    FitsFile f("test");
    f.create((dir_ / "frame.fts").string(), true);
    f.create_image(FITS_FLOAT_IMG, {4, 4});
    std::vector<float> v(16, 1.0f);
    f.write_image(v.data(), 16);
    f.close();
  }
  std::ofstream(dir_ / "text.fts.gz") << "not a FITS file\n";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{(dir_ / "frame.fts").string()}, "is not a sky map file"},
      {{(dir_ / "text.fts.gz").string()}, "cannot be read"},
      {{(dir_ / "absent.fts.gz").string()}, "cannot be read"},
      {{}, "usage: zelk_tool info"},
      {{(dir_ / "frame.fts").string(), "--yaml"}, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_program("zelk_tool", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("-E-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace zelk
