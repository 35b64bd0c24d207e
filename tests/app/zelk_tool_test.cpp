// zelk_tool answers, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "ephem/element_file_fixture.h"
#include "geometry/attitude.h"
#include "geometry/camera_geometry.h"
#include "orbit/orbit_list_fixture.h"
#include "run_program.h"

namespace zelk {
namespace {

using test::run_program;

class Tool : public testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path& base = test::scratch_root();
    dir_ = base / ("zelk_tool_" + std::to_string(::getpid()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
    // Three orbits of 90 minutes from 2003 day 100.
    test::write_orbit_list(dir_, 100,
                           std::vector<std::string>{"2003_100_000000000", "2003_100_013000000",
                                                    "2003_100_030000000", "2003_100_043000000"});
    setenv("EPHEM", dir_.c_str(), 1);
    setenv("TEMP", dir_.c_str(), 1);
    setenv("TUB", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Tool, OrbitAndTimeAnswer) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"orbit", "2003_100_004500"}, "orbit 100\nfraction 0.500000000\n"},
      {{"orbit", "2003_100_013000000"}, "orbit 101\nfraction 0.000000000\n"},
      // Before and after the table, orbits go on with the first and last period.
      {{"orbit", "2003_099_223000"}, "orbit 99\nfraction 0.000000000\n"},
      {{"orbit", "2003_100_060000"}, "orbit 104\nfraction 0.000000000\n"},
      {{"time", "101", "0.5"}, "time 2003_100_021500000\n"},
      {{"time", "102"}, "time 2003_100_030000000\n"},
      {{"time", "98", "0.5"}, "time 2003_099_214500000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = run_program("zelk_tool", c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Tool, BadInputStops) {
  auto r = run_program("zelk_tool", {"time", "abc"});
  EXPECT_EQ(r.status, 2);
  // Orbits beyond the 32-bit orbit numbers, or whose time has no four-digit year, are refused,
  // not answered with garbage.
  for (std::vector<std::string> args : {std::vector<std::string>{"time", "3000000000"},
                                        {"time", "101", "99999999999999999999"},
                                        {"time", "2147483600", "100.5"},
                                        {"time", "101.5"},
                                        {"time", "2147483000", "0.5"},
                                        {"time", "-2147483648"}}) {
    SCOPED_TRACE(args.back());
    r = run_program("zelk_tool", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("%zelk_tool-E-", 0), 0u) << r.out;  // an error, not an answer
  }
  r = run_program("zelk_tool", {"orbit", "2003_1x0_000000"});
  EXPECT_EQ(r.status, 4);  // an unreadable time field
  r = run_program("zelk_tool", {"frobnicate"});
  EXPECT_EQ(r.status, 2);
  setenv("EPHEM", (dir_ / "nowhere").c_str(), 1);
  r = run_program("zelk_tool", {"orbit", "2003_100_004500"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST(ToolPixel, CcdCentreOfCameraOne) {
  auto r = test::run_program("zelk_tool", {"pixel", "1", "0", "634.0", "48.6"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "r 0.000000\nphi_deg 0.000000\nphi_c_deg 0.000000\ntheta_c_deg 0.000000\n"
            "inside_fov yes\n");
  r = test::run_program("zelk_tool", {"pixel", "4", "0", "634.0", "48.6"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

// The labelled values of a zelk_tool answer, in order; message lines (the element file's open
// report) are passed over.
std::vector<std::pair<std::string, double>> labelled_values(const std::string& out) {
  std::vector<std::pair<std::string, double>> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("%")) continue;
    std::istringstream fields(line);
    std::string label;
    double value = 0.0;
    if (fields >> label >> value) values.emplace_back(label, value);
  }
  return values;
}

class ToolEphemeris : public Tool {
 protected:
  // The element file $EPHEM/sgp/sat61574.txt: five header lines, the sets, the closing line.
  void write_elements(const std::vector<std::string_view>& lines) {
    std::filesystem::create_directories(dir_ / "sgp");
    std::ofstream out(dir_ / "sgp" / "sat61574.txt");
    for (int i = 1; i <= 5; ++i) out << "header line " << i << "\n";
    for (std::string_view l : lines) out << l << "\n";
    out << "<End of file>\n";
  }
};

// The first sun-synchronous set 17.25 minutes after its epoch (2003 day 1.5), from python3-sgp4
// (tests/data/sgp4_reference.txt) [km, km/s].
constexpr const char* SSO1_TIME = "2003_001_121715";
constexpr double SSO1_STATE[6] = {-1104.83370819, 3406.05634402, 6233.34088210,
                                  4.0573575769,   -5.1573093433, 3.5257309536};

TEST_F(ToolEphemeris, StateVectorInKilometres) {
  write_elements({test::SSO1_LINE1, test::SSO1_LINE2, test::SSO2_LINE1, test::SSO2_LINE2});
  auto r = run_program("zelk_tool", {"ephem", SSO1_TIME});
  EXPECT_EQ(r.status, 0) << r.out;
  const auto values = labelled_values(r.out);
  const char* labels[] = {"x_km", "y_km", "z_km", "vx_km_s", "vy_km_s", "vz_km_s"};
  ASSERT_EQ(values.size(), 6u) << r.out;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_EQ(values[i].first, labels[i]);
    EXPECT_NEAR(values[i].second, SSO1_STATE[i], i < 3 ? 0.02 : 1e-5);
  }
}

TEST_F(ToolEphemeris, CameraAttitudeQuaternion) {
  write_elements({test::SSO1_LINE1, test::SSO1_LINE2});
  for (int icam = 1; icam <= 3; ++icam) {
    SCOPED_TRACE(icam);
    auto r = run_program("zelk_tool", {"attitude", SSO1_TIME, std::to_string(icam)});
    EXPECT_EQ(r.status, 0) << r.out;
    const auto values = labelled_values(r.out);
    ASSERT_EQ(values.size(), 4u) << r.out;
    // The camera attitude (not its inverse) of the spacecraft frame at the reference state.
    quaternion expect;
    spacecraft_quaternion({SSO1_STATE[0], SSO1_STATE[1], SSO1_STATE[2]},
                          {SSO1_STATE[3], SSO1_STATE[4], SSO1_STATE[5]}, expect);
    quaternion_multiply(expect, QCAM[icam - 1], expect);
    quaternion_multiply(expect, QORQA, expect);
    const char* labels[] = {"q1", "q2", "q3", "q4_scalar"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(values[i].first, labels[i]);
      EXPECT_NEAR(values[i].second, expect[i], 1e-5) << labels[i];
    }
  }
}

TEST_F(ToolEphemeris, NoEphemerisStops) {
  // An element file without sets: no state vector, and no attitude.
  write_elements({});
  auto r = run_program("zelk_tool", {"attitude", SSO1_TIME, "2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Time2zelk_quaternion: no tlm?"), std::string::npos) << r.out;
  r = run_program("zelk_tool", {"ephem", SSO1_TIME});
  EXPECT_EQ(r.status, 2);
  // No element file: the open stops the run.
  std::filesystem::remove_all(dir_ / "sgp");
  r = run_program("zelk_tool", {"ephem", SSO1_TIME});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("sat61574.txt"), std::string::npos) << r.out;
  r = run_program("zelk_tool", {"attitude", SSO1_TIME, "1"});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace zelk
