// The main processing loop over a small frame database: what it lists, reads, rejects, reports
// and how it ends. The map assembly here only counts frames, so every orbit ends without a map.
#include "app/main_loop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "frame/frame_fixture.h"
#include "run_program.h"

namespace zelk {
namespace {

// Runs `body` in a child process with its standard output captured.
test::ProgramResult run_in_child(const std::function<void()>& body) {
  test::ProgramResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    body();
    std::fflush(stdout);
    _exit(99);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, std::size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool has_line(const std::string& out, const std::string& line) {
  return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

class MainLoop : public testing::Test {
 protected:
  void SetUp() override {
    // Orbits of 100 minutes; orbit 1000 starts at 23:00 on 2003 day 100, so its extended range
    // (fractions -0.2 to 1.2) runs from 22:40 into day 101.
    std::filesystem::create_directories(db_.root() + "/ephem/zelk");
    std::ofstream orbits(db_.root() + "/ephem/zelk/zelk_sgp4_orbits.txt");
    const char* starts[] = {"2003_100_194000000", "2003_100_212000000", "2003_100_230000000",
                            "2003_101_004000000", "2003_101_022000000", "2003_101_040000000",
                            "2003_101_054000000"};
    int orbit = 998;
    for (const char* s : starts) {
      char line[64];
      std::snprintf(line, sizeof line, "%6d  %s", orbit++, s);
      orbits << line << "\n";
    }
    orbits.close();
    db_.set_env("EPHEM", db_.root() + "/ephem");
    for (const char* t : {"2003_100_224500", "2003_100_231000", "2003_100_235000",
                          "2003_101_001000", "2003_101_005000", "2003_101_013000"}) {
      add(t, true);
    }
    add("2003_100_233000", false);  // no pedestal and dark current
    // Another mode and another camera are never listed.
    test::FrameSpec other = spec("2003_100_232000", true);
    other.mode = 1;
    db_.add_frame(other);
    other = spec("2003_100_232000", true);
    other.camera = 3;
    db_.add_frame(other);
  }

  test::FrameSpec spec(const std::string& time, bool usable) const {
    test::FrameSpec s;
    s.camera = 2;
    s.mode = 2;
    s.time = time;
    if (!usable) s.flags = 1 << 12;
    return s;
  }
  void add(const std::string& time, bool usable) { db_.add_frame(spec(time, usable)); }

  test::ProgramResult run(std::vector<std::string> args) {
    return run_in_child([&] {
      std::vector<const char*> argv = {"zelk_qorm"};
      for (const auto& a : args) argv.push_back(a.c_str());
      CountingAssembly assembly;
      zelk_qorm_run(static_cast<int>(argv.size()), argv.data(), assembly);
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

TEST_F(MainLoop, BadSdarkStops) {
  auto r = run({"-start_time=1000", "-camera=2", "-sdark=4"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(has_line(r.out, "%zelk_qorm-E-sdark, funny setting for sdark keyword")) << r.out;
}

}  // namespace
}  // namespace zelk
