// zelk_tool answers, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
    std::filesystem::create_directories(dir_ / "zelk");
    // Three orbits of 90 minutes from 2003 day 100.
    std::ofstream(dir_ / "zelk" / "zelk_sgp4_orbits.txt") << "   100  2003_100_000000000\n"
                                                            "   101  2003_100_013000000\n"
                                                            "   102  2003_100_030000000\n"
                                                            "   103  2003_100_043000000\n";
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
