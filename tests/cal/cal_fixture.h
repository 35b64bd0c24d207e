// Calibration test databases: a temporary $ZELKDB (with TUB and TEMP beside it) and writers of
// calibration patterns, orbital patterns and correction maps in the formats the loaders accept.
// The environment, the logical-name table, both pattern stores and the message capture
// are set for each test and put back afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cal/calibration_patterns.h"
#include "cal/orbital_patterns.h"
#include "fits/fits_file.h"
#include "frame/frame_reader.h"
#include "os/logical_names.h"
#include "support/messages.h"
#include "time/time_text.h"

namespace zelk::test {

// One image HDU to write: its size, pixel value k = base + k % 97, keywords, BITPIX.
struct ImageHdu {
  long nx = 1, ny = 1;
  float base = 0.0f;
  std::function<void(FitsFile&)> keys;
  int bitpix = FITS_FLOAT_IMG;
  std::vector<float> data;  // when not empty: the pixel values (float images)
};

inline float hdu_pixel(float base, long k) { return base + static_cast<float>(k % 97); }

inline void write_fits(const std::string& path, const std::vector<ImageHdu>& hdus) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FitsFile f("test");
  f.create(path, true);
  for (const ImageHdu& h : hdus) {
    f.create_image(h.bitpix, {h.nx, h.ny});
    if (h.keys) h.keys(f);
    const long n = h.nx * h.ny;
    if (h.bitpix == FITS_LONG_IMG) {
      std::vector<std::int32_t> v(n);
      for (long k = 0; k < n; ++k) v[k] = static_cast<std::int32_t>(hdu_pixel(h.base, k));
      f.write_image(v.data(), n);
    } else if (!h.data.empty()) {
      f.write_image(h.data.data(), n);
    } else {
      std::vector<float> v(n);
      for (long k = 0; k < n; ++k) v[k] = hdu_pixel(h.base, k);
      f.write_image(v.data(), n);
    }
  }
  f.close();
}

// A calibration pattern file: HDU h (1-based) of mask state s and mode m has pixel base 1000 h
// + `offset`; keywords in HDUs 1 and 4.
struct CalFile {
  int mask_states = 2;
  float offset = 0.0f;
  std::optional<std::string> name = std::string("c1cal_2004_100_000000");
  int frames = 3;
  std::string t_beg = "2004_099_000000", t_end = "2004_100_120000";
  float dark = 2.5f;
  std::optional<bool> ccd_temp = true;
  std::optional<int> n_crays = 17;
  std::optional<double> version = 2.0;
  int wrong_mode = -1;  // this mode's image gets one column too many
};

inline void write_cal(const std::string& path, const CalFile& c) {
  std::vector<ImageHdu> hdus;
  for (int s = 0; s < c.mask_states; ++s) {
    for (int m = 0; m < 3; ++m) {
      ImageHdu h;
      h.nx = (1272 >> m) + (m == c.wrong_mode ? 1 : 0);
      h.ny = 256 >> m;
      h.base = 1000.0f * static_cast<float>(3 * s + m + 1) + c.offset;
      if (m == 0) {
        h.keys = [c](FitsFile& f) {
          if (c.name) f.write_key("NAME", *c.name);
          for (int k = 1; k <= c.frames; ++k)
            f.write_key("FRAME" + std::to_string(k), "c1m0_2004_099_0000" + std::to_string(k % 10));
          f.write_key("T_BEG", c.t_beg);
          f.write_key("T_END", c.t_end);
          f.write_key("DARK_VAL", static_cast<double>(c.dark));
          if (c.ccd_temp) f.write_key("CCD_TEMP", *c.ccd_temp);
          if (c.n_crays) f.write_key("N_CRAYS", *c.n_crays);
          if (c.version) f.write_key("ZELK_CAL", *c.version);
        };
      }
      hdus.push_back(h);
    }
  }
  write_fits(path, hdus);
}

class CalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "zelk_cal_XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    db_ = root_ + "/db";
    std::filesystem::create_directories(db_);
    std::filesystem::create_directories(root_ + "/tub");
    for (const char* name : {"ZELKDB", "TUB", "TEMP"}) {
      const char* old = getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    }
    setenv("ZELKDB", db_.c_str(), 1);
    setenv("TUB", (root_ + "/tub").c_str(), 1);
    setenv("TEMP", (root_ + "/tub").c_str(), 1);
    logical_names_reset();
    // File names in reports appear with $ZELKDB put back, as in the program.
    SayHooks hooks;
    hooks.shorten_file = [](std::string_view path) { return chidelogical(path); };
    saved_hooks_ = say_install_hooks(hooks);
  }
  void TearDown() override {
    say_install_hooks(saved_hooks_);
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    logical_names_reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // $ZELKDB/cal/c<camera>cal_<time>.fts.gz
  std::string cal_path(int camera, const std::string& time) const {
    return db_ + "/cal/c" + std::to_string(camera) + "cal_" + time + ".fts.gz";
  }
  bool logged(const std::string& text) const { return log_.find(text) != std::string::npos; }

  std::string root_, db_;
  // The pattern stores of the test, fresh for each.
  CalPatterns cal_;
  OrbPatterns orb_;
  // The messages of the test, captured for its whole life (released on every path).
  SayCapture capture_;
  std::string& log_ = capture_.text;
  SayHooks saved_hooks_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs `body` in a death test with the messages on standard error, where the test can see them.
inline void messages_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
  say_capture(nullptr);
}

inline time2 zt(const std::string& text) { return time2split("ZELK", text); }

}  // namespace zelk::test
