// Where a map goes and what a run leaves behind, end to end on a zelk_sim database: a hyphenated
// destination is honoured when its minus is doubled and refused when it is not (nothing written
// anywhere); a run killed while writing its map leaves a private temporary that the next run
// into that destination removes; a full disk stops with the system's reason and no file; time
// arguments that cannot be read as written are refused with the argument named.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "app/sim_fixture.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A path as a keyword value: every "-" doubled, so the scanner gives it back unchanged.
std::string as_value(const fs::path& p) {
  std::string out;
  for (char c : p.string()) {
    out += c;
    if (c == '-') out += '-';
  }
  return out;
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool has_temporary(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(".tmp_", 0) == 0) return true;
  }
  return false;
}

class MapDestination : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(test::make_dir("map_destination", "db"));
    const test::ProgramResult sim = test::run_program(
        "zelk_sim", {root_->string(), "camera=2", "mode=2", "orbit=1030", "cadence=16",
                     "fraction=0.35,0.40", "blobs=0", "cosmic=0", "seed=5"});
    ASSERT_EQ(sim.status, 0) << sim.out;
    *env_ = sim.out;
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  void SetUp() override {
    test::export_environment(*env_);
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    work_ = *root_ / name;
    fs::remove_all(work_);
    fs::create_directories(work_ / "tub");
    setenv("TUB", (work_ / "tub").c_str(), 1);
  }
  std::vector<std::string> args(const std::string& destination) const {
    return {"-start_time=1030", "-camera=2", "-destination=" + destination, "-silent=3"};
  }

  static fs::path* root_;
  static std::string* env_;
  fs::path work_;
};

fs::path* MapDestination::root_ = nullptr;
std::string* MapDestination::env_ = new std::string;

TEST_F(MapDestination, HyphenatedDestinationHonouredWithDoubledMinusAndRefusedWithOne) {
  const fs::path hyphenated = work_ / "sky-maps";
  const fs::path cut = work_ / "sky";  // where a cut value would send the map
  fs::create_directories(hyphenated);
  fs::create_directories(cut);

  const std::string single = "-destination=" + hyphenated.string();
  const test::ProgramResult refused = test::run_program(
      "zelk_qorm", {"-start_time=1030", "-camera=2", single, "-silent=3"});
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_EQ(refused.out.rfind("%ForeignArg-E-argument, would be cut: write a minus sign inside "
                              "a value as --\n",
                              0),
            0u)
      << refused.out;
  // The whole argument, quoted, over the message's continuation lines.
  std::string shown;
  for (std::size_t at = refused.out.find("-ForeignArg-E-argument, "); at != std::string::npos;
       at = refused.out.find("-ForeignArg-E-argument, ", at + 1)) {
    const std::size_t from = at + 24;
    shown += refused.out.substr(from, refused.out.find('\n', from) - from);
  }
  EXPECT_EQ(shown, "\"" + single + "\"");
  EXPECT_TRUE(fs::is_empty(hyphenated));
  EXPECT_TRUE(fs::is_empty(cut));
  EXPECT_TRUE(fs::is_empty(work_ / "tub"));

  const test::ProgramResult run = test::run_program("zelk_qorm", args(as_value(hyphenated)));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(entries(hyphenated), std::vector<std::string>{"c2sky_2004_200_025811.fts.gz"});
  EXPECT_TRUE(fs::is_empty(cut));
  EXPECT_TRUE(fs::is_empty(work_ / "tub"));  // the frame list went with the run
}

// A run killed with SIGKILL while its map is being written (its private temporary directory
// exists) leaves that directory; the next run into the destination removes it and writes the
// map, and no temporary is left.
TEST_F(MapDestination, KilledRunLeavesATemporaryThatTheNextRunRemoves) {
  const fs::path dest = work_ / "maps";
  fs::create_directories(dest);
  const std::string program = std::string(ZELK_BINARY_DIR) + "/zelk_qorm";
  bool caught = false;
  for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
    std::vector<std::string> a = args(dest.string());
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (has_temporary(dest)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        caught = WIFSIGNALED(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!caught) fs::remove_all(dest / "c2sky_2004_200_025811.fts.gz");  // it finished first
  }
  ASSERT_TRUE(caught) << "the run never was caught while writing its map";
  ASSERT_TRUE(has_temporary(dest));
  EXPECT_FALSE(fs::exists(dest / "c2sky_2004_200_025811.fts.gz"));

  const test::ProgramResult next = test::run_program("zelk_qorm", args(dest.string()));
  EXPECT_EQ(next.status, 1) << next.out;
  EXPECT_NE(next.out.find("%qorm_fts-I-stale, removed, left by a run that no longer exists\n"
                          "-qorm_fts-I-stale, .tmp_"),
            std::string::npos)
      << next.out;
  EXPECT_EQ(entries(dest), std::vector<std::string>{"c2sky_2004_200_025811.fts.gz"});
}

// A destination on a file system that is full: the run stops with the system's reason and leaves
// no file. Two sizes: one where the library's writes fail, and one a little smaller than the map,
// where only the last buffered write of the compressed file is lost, which the library does not
// check (the map was cut and still reported as new). The file system is a small tmpfs mounted in
// a private mount namespace; without one (no user namespaces) the test is skipped.
TEST_F(MapDestination, FullDiskStopsWithTheSystemsReasonAndNoFile) {
  const fs::path normal = work_ / "normal";
  fs::create_directories(normal);
  const test::ProgramResult whole = test::run_program("zelk_qorm", args(normal.string()));
  ASSERT_EQ(whole.status, 1) << whole.out;
  const auto map_size = fs::file_size(normal / "c2sky_2004_200_025811.fts.gz");
  constexpr std::uintmax_t PAGE = 4096;  // tmpfs sizes are whole pages

  const fs::path full = work_ / "full";
  fs::create_directories(full);
  const std::string program = std::string(ZELK_BINARY_DIR) + "/zelk_qorm";
  for (const std::uintmax_t size : {std::uintmax_t{16 * PAGE}, (map_size - 1) / PAGE * PAGE}) {
    SCOPED_TRACE("tmpfs of " + std::to_string(size) + " bytes, map of " +
                 std::to_string(map_size));
    std::string command = "mount -t tmpfs -o size=" + std::to_string(size) + " tmpfs '" +
                          full.string() + "' || exit 97; '" + program + "'";
    for (const std::string& a : args(full.string())) command += " '" + a + "'";
    command += "; status=$?; ls -A '" + full.string() + "'; exit $status";
    const test::ProgramResult r = test::run_in_child([&] {
      execlp("unshare", "unshare", "-rm", "sh", "-c", command.c_str(),
             static_cast<char*>(nullptr));
      _exit(98);
    });
    if (r.status == 97 || r.status == 98 || (r.status == 1 && r.out.empty())) {
      GTEST_SKIP() << "no private tmpfs here: " << r.out;
    }
    EXPECT_EQ(r.status, 2) << r.out;
    // The listing after the run is empty (no map, no temporary): the reason ends the output.
    const std::size_t at = r.out.rfind("%qorm_fts-E-reason, No space left on device");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n', at) + 1, r.out.size()) << r.out;
  }
}

// Time arguments that the number reader would take otherwise than written, or whose time no
// time value holds, stop the run with the argument named.
TEST_F(MapDestination, UnreadableTimeArgumentsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"-start_time=8e14"},
       "%zelk_foreign-E-start_time, not an orbit, orbit and fraction, or time\n"
       "-zelk_foreign-E-start_time, \"-start_time=8e14\"\n"},
      {{"-start_time=8000000000"},
       "%zelk_foreign-E-start_time, orbit number beyond 32 bits\n"
       "-zelk_foreign-E-start_time, \"-start_time=8000000000\"\n"},
      {{"-start_time=1030", "-stop_time=1030,10000000000000000000000000000000"},
       "%zelk_foreign-E-stop_time, beyond the time range\n"
       "-zelk_foreign-E-stop_time, \"-stop_time=1030,10000000000000000000000000000000\"\n"},
      {{"-start_time=1030", "-orbits=2147483000"},
       "%zelk_foreign-E-orbits, orbit 2147484030 lies beyond the time range\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> a = c.args;
    a.push_back("-camera=2");
    const test::ProgramResult r = test::run_program("zelk_qorm", a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace zelk
