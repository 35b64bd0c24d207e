// zelk_qorm stopped from outside, end to end on a zelk_sim database. A run sent SIGTERM, SIGINT
// or SIGHUP while it reads its frames, one sent SIGTERM while it writes its map and one whose
// reader goes away (SIGPIPE) exit with status 2 and the signal's message line, and leave nothing
// in $TUB, $TEMP or the destination: no frame list, no map, no temporary. A run killed outright
// (SIGKILL) leaves its list; the next run of this host removes it (and says so), while the lists
// of a live run and of another host's run stay; the sweep changes nothing else of the run. A run
// ended by a signal writes no provenance record: it cannot be written safely from a handler.
//
// The runs are caught at known points without any timing: while it reads frames, a run writes a
// few message lines per frame into a pipe of one page that the test does not read, so it is held
// in a write within its frame loop once the page is full; while it writes its map, it is stopped
// (SIGSTOP) as soon as its private temporary directory appears, and the signal is sent only when
// the stopped run is seen before the map's publication (otherwise the run is repeated).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_bytes.h"
#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "os/private_temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The short camera 1, mode 2 stretch of the sky map runs: 20 frames, all projected; with
// -silent=0 a run writes some 350 bytes of messages per frame, 800 before the first.
const std::vector<std::string> SIM_ARGS = {"camera=1", "mode=2", "orbit=1030", "cadence=16",
                                           "fraction=0.35,0.40", "blobs=0", "cosmic=1",
                                           "seed=3"};

std::vector<std::string> qorm_args(const fs::path& dest, int silent) {
  return {"-start_time=1030", "-stop_time=1031", "-camera=1", "-mode=2",
          "-destination=" + dest.string(), "-silent=" + std::to_string(silent)};
}

// A zelk_qorm run in progress: its process and the read end of its standard output.
struct Running {
  pid_t pid = -1;
  int out = -1;
};

// Starts zelk_qorm with `args`; its standard output is a pipe of `pipe_bytes` (0: the default).
Running start_qorm(const std::vector<std::string>& args, int pipe_bytes = 0) {
  Running r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  if (pipe_bytes > 0) fcntl(fds[1], F_SETPIPE_SZ, pipe_bytes);
  std::string path = std::string(ZELK_BINARY_DIR) + "/zelk_qorm";
  std::vector<std::string> copy = args;
  std::vector<char*> argv = {path.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const int rc = posix_spawn(&r.pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    r.pid = -1;
    return r;
  }
  r.out = fds[0];
  return r;
}

// True while the process has not ended (it is not reaped here).
bool running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Waits until the run's output pipe is full (the run is then held in a write of a message line,
// at most 81 bytes) and returns true; false when the run ended first.
bool wait_until_held(const Running& r) {
  const int capacity = fcntl(r.out, F_GETPIPE_SZ);
  for (;;) {
    int unread = 0;
    ioctl(r.out, FIONREAD, &unread);
    if (unread > capacity - 81) return true;
    if (!running(r.pid)) return false;
    usleep(1000);
  }
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool has_list(const fs::path& dir) {
  for (const std::string& n : entries(dir)) {
    if (n.ends_with(".lst")) return true;
  }
  return false;
}

std::string last_line(const std::string& out) {
  std::string s = out;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s.substr(s.rfind('\n') + 1);
}

// The lines of `out` without those of the sweep of a dead run's leftovers.
std::string without_stale_lines(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.find("qorm-I-stale, ") != 1) kept += line + "\n";
  }
  return kept;
}

// One database for all the runs here, and its environment (TUB and TEMP among it).
class StopSignalRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = test::make_dir("stop_signal_run", "db");
    std::vector<std::string> args = {root_.string()};
    args.insert(args.end(), SIM_ARGS.begin(), SIM_ARGS.end());
    const test::ProgramResult sim = test::run_program("zelk_sim", args);
    ASSERT_EQ(sim.status, 0) << sim.out;
    std::istringstream in(sim.out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("export ", 0) != 0) continue;
      const std::string name = line.substr(7, line.find('=') - 7);
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    }
    test::export_environment(sim.out);
  }
  static void TearDownTestSuite() {
    for (const Saved& s : saved_) {
      if (s.set) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
    saved_.clear();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("TUB"), nullptr) << "no database";
    ASSERT_NE(std::getenv("TEMP"), nullptr) << "no database";
    tub_ = std::getenv("TUB");
    temp_ = std::getenv("TEMP");
    dest_ = root_ / "maps";
    fs::create_directories(dest_);
  }
  void TearDown() override { fs::remove_all(dest_); }

  // Nothing left by a stopped run.
  void expect_nothing_left() const {
    EXPECT_EQ(entries(tub_), std::vector<std::string>{}) << "$TUB";
    EXPECT_EQ(entries(temp_), std::vector<std::string>{}) << "$TEMP";
    EXPECT_EQ(entries(dest_), std::vector<std::string>{}) << "destination";
  }

  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  static inline fs::path root_;
  static inline std::vector<Saved> saved_;
  fs::path tub_, temp_, dest_;
};

TEST_F(StopSignalRun, ASignalWhileFramesAreReadLeavesNothing) {
  struct Case {
    int sig;
    const char* line;
  };
  const Case cases[] = {
      {SIGTERM, "%zelk_qorm-E-signal, stopped by SIGTERM"},
      {SIGINT, "%zelk_qorm-E-signal, stopped by SIGINT"},
      {SIGHUP, "%zelk_qorm-E-signal, stopped by SIGHUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A provenance record asked for: a run ended by a signal writes none (nor a part of one).
    setenv("ZELK_PROVENANCE", (dest_ / "record.json").c_str(), 1);
    Running r = start_qorm(qorm_args(dest_, 0), 4096);
    unsetenv("ZELK_PROVENANCE");
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(wait_until_held(r)) << "the run ended before its output filled one page";
    EXPECT_TRUE(has_list(tub_));  // its frame list is there while it reads
    kill(r.pid, c.sig);
    const test::ProgramResult result = test::collect(r.pid, r.out);
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(last_line(result.out), c.line);
    // Stopped within the frame loop: frames were projected, the orbit's report never came.
    EXPECT_NE(result.out.find("frame c1m2_2004_200_"), std::string::npos);
    EXPECT_EQ(result.out.find("frames between fraction"), std::string::npos);
    expect_nothing_left();
  }
}

TEST_F(StopSignalRun, AReaderThatGoesAwayLeavesNothing) {
  Running r = start_qorm(qorm_args(dest_, 0), 4096);
  ASSERT_GT(r.pid, 0);
  ASSERT_TRUE(wait_until_held(r));
  close(r.out);  // the held write fails: SIGPIPE
  int wstatus = 0;
  waitpid(r.pid, &wstatus, 0);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 2);
  expect_nothing_left();
}

TEST_F(StopSignalRun, SigtermWhileTheMapIsWrittenLeavesNoMapAndNoTemporary) {
  constexpr int ATTEMPTS = 5;  // runs that reach their publication before they are stopped
  bool caught = false;
  for (int attempt = 0; attempt < ATTEMPTS && !caught; ++attempt) {
    Running r = start_qorm(qorm_args(dest_, 3));
    ASSERT_GT(r.pid, 0);
    // Stop the run as soon as its private directory appears in the destination.
    fs::path temp_dir;
    while (temp_dir.empty() && running(r.pid)) {
      for (const std::string& n : entries(dest_)) {
        if (n.rfind(".tmp_", 0) == 0) temp_dir = dest_ / n;
      }
      if (temp_dir.empty()) usleep(200);
    }
    if (!temp_dir.empty()) {
      kill(r.pid, SIGSTOP);
      int wstatus = 0;
      waitpid(r.pid, &wstatus, WUNTRACED);
      // Stopped between the directory's making and the map's publication: writing the map.
      caught = WIFSTOPPED(wstatus) &&
               entries(dest_) == std::vector<std::string>{temp_dir.filename().string()};
      if (caught) kill(r.pid, SIGTERM);
      kill(r.pid, SIGCONT);
    }
    const test::ProgramResult result = test::collect(r.pid, r.out);
    if (!caught) {
      ASSERT_EQ(result.status, 1) << result.out;
      for (const auto& e : fs::directory_iterator(dest_)) fs::remove_all(e.path());
      continue;
    }
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_EQ(last_line(result.out), "%zelk_qorm-E-signal, stopped by SIGTERM");
    EXPECT_NE(result.out.find("\n%qorm_fts-I-"), std::string::npos) << result.out;  // its name
    expect_nothing_left();
  }
  EXPECT_TRUE(caught) << "no run was caught writing its map in " << ATTEMPTS << " attempts";
}

TEST_F(StopSignalRun, AKilledRunsListIsRemovedByTheNextRunOfThisHostOnly) {
  // Run A is held in its frame loop: alive, its list and its mark in $TUB.
  Running a = start_qorm(qorm_args(dest_, 0), 4096);
  ASSERT_GT(a.pid, 0);
  ASSERT_TRUE(wait_until_held(a));
  const std::vector<std::string> left_by_a = entries(tub_);
  ASSERT_EQ(left_by_a.size(), 2u);  // its frame list and the mark of its host and process

  // Run B meanwhile keeps them: A is alive.
  const test::ProgramResult b = test::run_program("zelk_qorm", qorm_args(dest_, 3));
  ASSERT_EQ(b.status, 1) << b.out;
  EXPECT_EQ(entries(tub_), left_by_a);
  EXPECT_EQ(without_stale_lines(b.out), b.out);
  const std::string b_map = test::gunzip(dest_ / "c1sky_2004_200_025811.fts.gz");
  fs::remove(dest_ / "c1sky_2004_200_025811.fts.gz");

  // The leftovers of a run of another host (its process id is not running here).
  const pid_t other = fork();
  if (other == 0) _exit(0);
  waitpid(other, nullptr, 0);
  const std::string pid = std::to_string(other);
  const std::string other_mark = ".tmp_" + temp_host_name() + "-elsewhere_" + pid + "_abc123";
  const std::string other_list =
      "c1m2_2004_200_023749_2004_200_050018_" + pid + "_18064993119789.lst";
  fs::create_directory(tub_ / other_mark);
  std::ofstream(tub_ / other_list) << "/a/frame/of/that/run.fts.gz\n";

  // A is killed outright: nothing of it is removed then.
  kill(a.pid, SIGKILL);
  const test::ProgramResult killed = test::collect(a.pid, a.out);
  EXPECT_EQ(killed.status, -1);

  // Run C removes A's leftovers, names them, and leaves the other host's.
  const test::ProgramResult c = test::run_program("zelk_qorm", qorm_args(dest_, 3));
  ASSERT_EQ(c.status, 1) << c.out;
  EXPECT_EQ(entries(tub_), (std::vector<std::string>{other_mark, other_list}));
  for (const std::string& n : left_by_a) {
    EXPECT_NE(c.out.find("-qorm-I-stale, " + n.substr(0, 60)), std::string::npos) << n << c.out;
  }
  // Nothing else of the run changes: the same lines and the same map as B's.
  EXPECT_EQ(without_stale_lines(c.out), b.out);
  std::string b_bytes = b_map, c_bytes = test::gunzip(dest_ / "c1sky_2004_200_025811.fts.gz");
  ASSERT_FALSE(b_bytes.empty());
  test::mask_date_cards(b_bytes);
  test::mask_date_cards(c_bytes);
  EXPECT_TRUE(b_bytes == c_bytes);

  fs::remove(tub_ / other_list);
  fs::remove(tub_ / other_mark);
}

}  // namespace
}  // namespace zelk
