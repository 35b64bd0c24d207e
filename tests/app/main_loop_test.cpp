// The main processing loop over a small frame database: what it lists, reads, rejects, reports
// and how it ends. The map assembly here only counts frames, so every orbit ends without a map.
#include "app/main_loop.h"
#include "app/counting_assembly.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>

#include "frame/frame_fixture.h"
#include "orbit/orbit_list_fixture.h"
#include "run_program.h"

namespace zelk {
namespace {

using test::CountingAssembly;

bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

class MainLoop : public testing::Test {
 protected:
  void SetUp() override {
    // Orbits of 100 minutes; orbit 1000 starts at 23:00 on 2003 day 100, so its extended range
    // (fractions -0.2 to 1.2) runs from 22:40 into day 101.
    test::write_orbit_list(db_.root() + "/ephem", 998,
                           std::vector<std::string>{"2003_100_194000000", "2003_100_212000000",
                                                    "2003_100_230000000", "2003_101_004000000",
                                                    "2003_101_022000000", "2003_101_040000000",
                                                    "2003_101_054000000"});
    db_.set_env("EPHEM", db_.root() + "/ephem");
    for (const char* t : {"2003_100_224500", "2003_100_231000", "2003_100_235000",
                          "2003_101_001000", "2003_101_005000", "2003_101_013000"}) {
      add(t, true);
    }
    add("2003_100_233000", false);  // no pedestal and dark current
    // Another mode and another camera are never listed.
    test::FrameSpec other = frame("2003_100_232000", true);
    other.mode = 1;
    db_.add_frame(other);
    other = frame("2003_100_232000", true);
    other.camera = 3;
    db_.add_frame(other);
  }

  test::FrameSpec frame(const std::string& time, bool usable) const {
    test::FrameSpec s;
    s.camera = 2;
    s.mode = 2;
    s.time = time;
    if (!usable) s.flags = 1 << 12;
    return s;
  }
  void add(const std::string& time, bool usable) { db_.add_frame(frame(time, usable)); }

  test::ProgramResult run(std::vector<std::string> args) {
    CountingAssembly assembly;
    return run_with(assembly, std::move(args));
  }
  test::ProgramResult run_with(MapAssembly& assembly, std::vector<std::string> args) {
    return test::run_in_child([&] {
      std::vector<const char*> argv = {"zelk_qorm"};
      for (const auto& a : args) argv.push_back(a.c_str());
      RunContext context;  // the child's tables, read afresh
      zelk_qorm_run(static_cast<int>(argv.size()), argv.data(), context, assembly);
    });
  }

  test::FrameDatabase db_;
};

TEST_F(MainLoop, OneOrbitAcrossADayBoundary) {
  auto r = run({"-start_time=1000", "-stop_time=1001", "-camera=2"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-do, orbit 1000, camera 2, mode 2")) << r.out;
  EXPECT_TRUE(has_line(r.out, "%frm_ok-W-c2m2_2003_100_233000, no pedestal and dark current available"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-orbit 1000, 5/6 frames between fraction -0.2 and 1.2"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-Stop, All done (no new skymap)")) << r.out;
  // The list file is gone.
  EXPECT_TRUE(std::filesystem::is_empty(db_.tub())) << r.out;
}

TEST_F(MainLoop, BreakStopsReadingTheOrbit) {
  auto r = run({"-start_time=1000", "-stop_time=1001", "-camera=2", "-break=2"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-breaking at, 2")) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-orbit 1000, 2/6 frames between fraction -0.2 and 1.2"))
      << r.out;
  // break=0 stops after the first frame read; the map keeps what was projected by then.
  r = run({"-start_time=1000", "-stop_time=1001", "-camera=2", "-break=0"});
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-breaking at, 1")) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-orbit 1000, 1/6 frames between fraction -0.2 and 1.2"))
      << r.out;
}

TEST_F(MainLoop, SeveralOrbitsEndWithSuccess) {
  auto r = run({"-start_time=1000", "-stop_time=1003", "-camera=2"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-do, orbits 1000 - 1002, camera 2, mode 2")) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-orbit 1001, 2/2 frames between fraction -0.2 and 1.2"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-orbit 1002, has 0 frames")) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-S-Stop, All done")) << r.out;
}

TEST_F(MainLoop, OneskyReportsThePeriod) {
  auto r = run({"-start_time=1000", "-stop_time=1001", "-camera=2", "-onesky"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-do, 2003_100_230000-2003_101_004000, camera 2, mode 2"))
      << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-period, 2003_100_230000-2003_101_004000 has 3/4 frames"))
      << r.out;
}

TEST_F(MainLoop, OrbitWithoutFramesHasZeroFrames) {
  auto r = run({"-start_time=1003", "-camera=2"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-I-orbit 1003, has 0 frames")) << r.out;
}

// A calibration pattern file as the positional argument: the camera comes from column 2 of its
// name, the run starts at the orbit after the pattern and stops at the start of the orbit that
// holds the next pattern file of the same name prefix.
TEST_F(MainLoop, PatternFileGivesCameraAndRange) {
  // The pattern argument is lower-cased, so its folder must be lower case (the temporary folders
  // of the fixture are not).
  const std::filesystem::path cal = "/tmp/zelk_pattern_" + std::to_string(::getpid());
  std::string cal_dir = cal.string();
  for (char& ch : cal_dir) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (cal_dir != cal.string()) GTEST_SKIP() << "temporary folder not in lower case: " << cal;
  std::filesystem::create_directories(cal);
  // The pattern lies in orbit 998; the next c2m2_ pattern in orbit 1001. An earlier one of the
  // same prefix and a later one of another prefix (in orbit 999) do not count.
  for (const char* name : {"c2m2_2003_100_200000.fts.gz", "c2m2_2003_100_100000.fts.gz",
                           "c2m2_2003_101_010000.fts.gz", "c2m1_2003_100_220000.fts.gz"}) {
    std::ofstream(cal / name) << "x";
  }
  const std::string pattern = cal_dir + "/c2m2_2003_100_200000.fts.gz";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* announce;
  };
  const Case cases[] = {
      {"pattern alone", {pattern}, "%zelk_qorm-I-do, orbits 999 - 1000, camera 2, mode 2"},
      {"camera keyword replaced", {pattern, "-camera=3"},
       "%zelk_qorm-I-do, orbits 999 - 1000, camera 2, mode 2"},
      {"wildcard name", {cal_dir + "/c2m2_2003_100_2*.fts.gz"},
       "%zelk_qorm-I-do, orbits 999 - 1000, camera 2, mode 2"},
      {"orbits counted from the start", {pattern, "-orbits=3"},
       "%zelk_qorm-I-do, orbits 999 - 1001, camera 2, mode 2"},
      {"start time given", {pattern, "-start_time=1000"},
       "%zelk_qorm-I-do, orbit 1000, camera 2, mode 2"},
      {"stop time given", {pattern, "-stop_time=1003"},
       "%zelk_qorm-I-do, orbits 999 - 1002, camera 2, mode 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run(c.args);
    EXPECT_TRUE(has_line(r.out, c.announce)) << r.out;
    EXPECT_NE(r.out.find("-Stop, All done"), std::string::npos) << r.out;
  }
  auto r = run({cal_dir + "/c2m2_2003_200_000000.fts.gz"});
  EXPECT_EQ(r.status, 2) << r.out;
  // The message line is cut at its width, so only its start is certain.
  EXPECT_NE(r.out.find("%zelk_foreign-E-" + cal_dir + "/c2m2_2003_200_000000.fts.gz, closed"),
            std::string::npos)
      << r.out;
  std::filesystem::remove_all(cal);
}

// An assembly that makes maps, or one whose set-up declines every map.
class MapMakingAssembly : public CountingAssembly {
 public:
  explicit MapMakingAssembly(bool decline) : decline_(decline) {}
  void init(double, std::int32_t, const time2&, const time2&, const HDR&,
            std::array<std::string, FOREIGN__SLOTS>&, std::string_view, bool& cont) override {
    cont = !decline_;
  }
  void make() override { std::printf("make\n"); }
  void fts(double, const std::array<double, 2>&, const std::array<double, 2>&, const HDROK&,
           std::int32_t nlist, std::int32_t nframes, std::int32_t) override {
    std::printf("fts %d/%d\n", nframes, nlist);
  }
  bool writes_maps() const override { return true; }

 private:
  bool decline_;
};

TEST_F(MainLoop, SingleOrbitEndsByWhetherAMapWasWritten) {
  struct Case {
    const char* what;
    bool decline;
    int status;
    const char* last;
    bool made;
  };
  const Case cases[] = {
      {"map written", false, 1, "%zelk_qorm-S-Stop, All done (new skymap)", true},
      {"set-up declines the map", true, 3, "%zelk_qorm-I-Stop, All done (no new skymap)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapMakingAssembly assembly(c.decline);
    auto r = run_with(assembly, {"-start_time=1000", "-stop_time=1001", "-camera=2"});
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(has_line(r.out, c.last)) << r.out;
    EXPECT_EQ(has_line(r.out, "make"), c.made) << r.out;
    EXPECT_EQ(has_line(r.out, "fts 5/6"), c.made) << r.out;
    EXPECT_EQ(r.out.find("frames between fraction") != std::string::npos, c.made) << r.out;
  }
}

TEST_F(MainLoop, BadSdarkStops) {
  auto r = run({"-start_time=1000", "-camera=2", "-sdark=4"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-E-sdark, funny setting for sdark keyword")) << r.out;
}

}  // namespace
}  // namespace zelk
