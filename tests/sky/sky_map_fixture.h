// Helpers of the sky map assembly tests: a scratch folder per test, a process-wide orbit list in
// a temporary $EPHEM (each SkyMap's orbit table reads it), message capture, and a SkyMap
// set up by hand for camera, mode and level without the correction files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orbit/orbit_list_fixture.h"
#include "sky/sky_map.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk::test {

inline const std::filesystem::path& sky_scratch_root() {
  static const std::filesystem::path root = std::filesystem::temp_directory_path();
  return root;
}

// Orbit ORBIT_FIRST starts at ORBIT_START; orbits last ORBIT_MS milliseconds.
inline constexpr std::int32_t ORBIT_FIRST = 1000;
inline constexpr std::int32_t ORBIT_MS = 6000000;  // 100 minutes
inline time2 orbit_start(std::int32_t orbit) {
  const std::int64_t ms = std::int64_t(orbit - ORBIT_FIRST) * ORBIT_MS;
  const time2 t0 = time2split("ZELK", "2003_100_123456");
  return time2add(t0, {std::int32_t(ms / 86400000), std::int32_t(ms % 86400000)});
}

// Writes the orbit list once per process (orbits 1000 .. 1099) and points $EPHEM at it; the
// folder goes when the process that wrote it ends (not when a death test's child, which
// shares it, exits).
inline void use_test_orbits() {
  struct OrbitFolder {
    pid_t owner = getpid();
    std::filesystem::path root = sky_scratch_root() / ("sky_ephem_" + std::to_string(owner));
    OrbitFolder() {
      std::vector<time2> starts;
      for (std::int32_t n = ORBIT_FIRST; n < ORBIT_FIRST + 100; ++n) {
        starts.push_back(orbit_start(n));
      }
      write_orbit_list(root, ORBIT_FIRST, starts);
      setenv("EPHEM", root.c_str(), 1);
    }
    ~OrbitFolder() {
      if (getpid() != owner) return;
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    }
  };
  static const OrbitFolder folder;
  (void)folder;
}

// A fresh folder below the scratch root, removed at the end of the test.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag) {
    static int counter = 0;
    path_ = sky_scratch_root() /
            ("sky_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Message lines of a test go here instead of standard output.
using CaptureMessages = SayCapture;

// A header for camera, mode and time with a unit attitude quaternion.
inline HDR make_header(int camera, int mode, const time2& t) {
  HDR h;
  h.slot(HDR_CAMERA) = camera;
  h.slot(HDR_MODE) = mode;
  h.slot(HDR_TIME_DAY) = t.day;
  h.slot(HDR_TIME_OF_DAY) = t.tod;
  h.slot(HDR_QUAT + 3) = 1.0;
  return h;
}

// The run constants of the set-up for camera, mode and level, without reading any file:
// unit flat field, zero pattern and glare, empty star mask, no sky window.
inline void set_up_by_hand(SkyMap& sky, int camera, int mode, int level) {
  MapState& m = sky.state();
  m.options.ICAM = camera;
  m.options.MODE = mode;
  m.options.NBIN = 1 << mode;
  m.options.NX = 1272 / m.options.NBIN;
  m.options.NY = 256 / m.options.NBIN;
  m.options.LEVEL = level;
  m.options.ISILENT = 3;
  m.options.ITYPE = 0;
  m.options.BKEEPGLARE = true;
  m.options.BINRADECOFF = true;
  m.calibration.CAL_PATTERN_DARK = 1.0f;
  for (int h = 0; h < m.options.NX * m.options.NY; ++h) {
    m.calibration.LSFF[h] = 1.0f;
    m.calibration.PATTERN[h] = 0.0f;
  }
  sky.build_fov_table();
}

}  // namespace zelk::test
