// Maps opened by the common readers of FITS files, run as separate programs: astropy (the
// system Python's, Debian's python3-astropy) places every bin of a map made from a zelk_sim
// database where the map's own layout puts it, through the alternate description 'A' of the
// equatorial and low-resolution maps and the standard 'ARC' axes of the polar maps
// (map_wcs_check.py says how); fitsverify finds no fault but the known ones of the format.
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <iostream>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "app/sim_fixture.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The system Python, which Debian's python3-astropy extends (not one a user put first on PATH).
constexpr const char* SYSTEM_PYTHON = "/usr/bin/python3";
constexpr const char* FITSVERIFY = "/usr/bin/fitsverify";

struct CommandResult {
  int status = -1;
  std::string out;  // standard output and error
};

// Runs `command` through the shell (arguments are test-made paths and numbers, no quoting needed).
CommandResult run_command(const std::string& command) {
  CommandResult r;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// The "*** Error:" lines of a fitsverify report.
std::vector<std::string> fitsverify_errors(const std::string& report) {
  std::vector<std::string> errors;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("*** Error:", 0) == 0) errors.push_back(line);
  }
  return errors;
}

// One short camera-2 mode-2 stretch of orbit 1030 (RA about 84 to 265, Dec 38 to 60), and its
// maps: the whole sky and a window across RA 0 that also cuts the north polar map.
class MapStandardReaders : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(test::make_dir("map_readers", "db"));
    const test::ProgramResult sim = test::run_program(
        "zelk_sim", {root_->string(), "camera=2", "mode=2", "orbit=1030", "cadence=16",
                     "fraction=0.35,0.37", "blobs=0", "cosmic=1", "seed=3"});
    sim_ok_ = sim.status == 0;
    if (!sim_ok_) return;
    test::export_environment(sim.out);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }

  // The one map of a zelk_qorm run over orbit 1030 with `more` options, in a folder `tag`.
  static fs::path make_map(const std::string& tag, const std::vector<std::string>& more) {
    const fs::path dest = *root_ / tag;
    fs::create_directories(dest);
    std::vector<std::string> args = {"-start_time=1030", "-stop_time=1031", "-camera=2",
                                     "-mode=2", "-destination=" + dest.string(), "-silent=3"};
    args.insert(args.end(), more.begin(), more.end());
    const test::ProgramResult r = test::run_program("zelk_qorm", args);
    EXPECT_EQ(r.status, 1) << r.out;
    for (const auto& e : fs::directory_iterator(dest)) return e.path();
    return {};
  }

  static fs::path* root_;
  static bool sim_ok_;
};
fs::path* MapStandardReaders::root_ = nullptr;
bool MapStandardReaders::sim_ok_ = false;

TEST_F(MapStandardReaders, AstropyPlacesEveryBinAndFitsverifyFindsOnlyTheKnownFaults) {
  ASSERT_TRUE(sim_ok_);
  ASSERT_TRUE(fs::exists(SYSTEM_PYTHON)) << "install python3-astropy (tools/install_deps.sh)";
  ASSERT_TRUE(fs::exists(FITSVERIFY)) << "install fitsverify (tools/install_deps.sh)";
  const std::string script = std::string(ZELK_TEST_DATA) + "/../app/map_wcs_check.py";
  struct Case {
    const char* name;
    std::vector<std::string> window;
    int i1, j1;  // first column and row of the whole equatorial map in the file's
    // An empty polar map (outside the window) has CDELTn 0 in the format: fitsverify calls that
    // an error, which is one of the known departures of these files.
    bool empty_pole;
  };
  const Case cases[] = {
      {"whole", {}, 1, 1, false},
      // Columns 3501..3600 and 1..100, rows 1051..1200; the north map is cut, the south empty.
      {"across RA 0",
       {"-ra_min=350", "-ra_max=9.95", "-dec_min=45", "-dec_max=59.95"}, 3501, 1051, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path map = make_map(c.name[0] == 'w' ? "whole" : "window", c.window);
    ASSERT_FALSE(map.empty());

    const CommandResult wcs =
        run_command(std::string(SYSTEM_PYTHON) + " " + script + " " + map.string() + " " +
                    std::to_string(c.i1) + " " + std::to_string(c.j1));
    std::cout << c.name << ", astropy:\n" << wcs.out;
    EXPECT_EQ(wcs.status, 0) << wcs.out;

    const CommandResult verify = run_command(std::string(FITSVERIFY) + " " + map.string());
    const std::vector<std::string> errors = fitsverify_errors(verify.out);
    bool date_seen = false;
    for (const std::string& e : errors) {
      std::cout << c.name << ", fitsverify: " << e << "\n";
      if (e.find(", DATE:") != std::string::npos) {
        date_seen = true;
        continue;
      }
      const bool zero_cdelt = e.find("CDELT") != std::string::npos &&
                              e.find("must have non-zero value") != std::string::npos;
      EXPECT_TRUE(c.empty_pole && zero_cdelt) << e;
    }
    EXPECT_TRUE(date_seen) << verify.out;  // the checker ran and read the primary header
  }
}

}  // namespace
}  // namespace zelk
