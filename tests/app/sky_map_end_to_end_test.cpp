// End to end: zelk_sim writes a frame database of one camera-2 mode-2 orbit from a known sky
// (with noise and cosmic rays), zelk_qorm maps it, and the map is compared with the sky and with
// the cosmic rays of the truth file; further runs over the same database check what happens to an
// existing map (kept, overwritten, replaced by version) and the runs with other options.
// The database and the first map are made once for the suite.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_bytes.h"
#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "sim/zelk_sim.h"
#include "fits/fits_file.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::export_environment;

// Tolerance of a map bin against the sky model at the bin centre, for the smooth sky of the
// default seed without blobs (dipole 30, Galactic band 80 with width 8 deg):
//   - position: a vote comes from a pixel whose footprint holds the level-3 node centre, at most
//     half a 4x4-binned pixel diagonal (0.135 deg) away, and a node centre is within 0.071 deg of
//     its 0.1-degree map bin centre; the sky's steepest slope is 80/8 e^-1/2 + 30 pi/180 =
//     6.6 per deg, so at most 0.21 x 6.6 = 1.4;
//   - noise: sigma 1 per vote; a bin with at least 3 node values, over some 10^5 bins, stays
//     within 5 sigma of a single vote (5), and glitch rejection clips only the high side.
// So 7 in any bin; cosmic rays (1000 to 5000 added to one pixel) that were not rejected would
// shift a bin mean by 100 or more. The mean absolute difference stays near the noise of a bin
// mean, below 1.
constexpr double MAX_DIFF = 7.0;
constexpr double MEAN_DIFF = 1.0;
// The same bound relative to the sky: the sky is base 100 + dipole 30 (e . d) + a band >= 0, so
// it is at least 70 everywhere, and |map - sky| <= 7 gives |map - sky| / |sky| <= 7 / 70 = 0.1.
constexpr double SKY_MIN = 70.0;
constexpr double MAX_REL_DIFF = MAX_DIFF / SKY_MIN;

// Binned frame size of mode 2.
constexpr int NX2 = 318, NY2 = 64;

// The equatorial map, its counts and the bad-pixel map of a map file, with the primary header's
// shape and reference pixel.
struct MapFile {
  int hdus = 0;
  long nx = 0, ny = 0;  // primary shape
  double crpix1 = 0.0, crpix2 = 0.0;
  std::vector<float> map;
  std::vector<std::uint8_t> counts;
  std::vector<std::int32_t> badpix;
};

MapFile read_map(const fs::path& file, long badpix_values) {
  MapFile m;
  FitsFile f("test");
  f.open_read(file.string());
  m.hdus = f.hdu_count();
  const FitsImageInfo info = f.image_info();
  m.nx = info.naxes[0];
  m.ny = info.naxes[1];
  f.read_key("CRPIX1", m.crpix1);
  f.read_key("CRPIX2", m.crpix2);
  const long long n = info.values();
  m.map.resize(std::size_t(n));
  m.counts.resize(std::size_t(n));
  if (n > 0) {
    EXPECT_EQ(f.read_image(m.map.data(), n), n);
    f.move_to_hdu(4);
    EXPECT_EQ(f.read_image(m.counts.data(), n), n);
  }
  f.move_to_hdu(m.hdus);
  m.badpix.resize(std::size_t(badpix_values));
  EXPECT_EQ(f.read_image(m.badpix.data(), badpix_values), badpix_values);
  f.close();
  return m;
}

template <typename T>
T read_key(const fs::path& file, const std::string& name, int hdu = 1) {
  FitsFile f("test");
  f.open_read(file.string());
  f.move_to_hdu(hdu);
  T value{};
  f.read_key(name, value);
  f.close();
  return value;
}

// The files of a folder (names only, sorted).
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using test::gunzip;
using test::mask_date_cards;

// Rewrites `file` with the primary keyword ZELK_SKY set to `version` (2 decimals), through a copy
// made by the FITS library.
void set_map_version(const fs::path& file, double version) {
  const fs::path copy = file.parent_path() / "edited.fts.gz";
  fitsfile* in = nullptr;
  fitsfile* out = nullptr;
  int status = 0;
  fits_open_file(&in, file.string().c_str(), READONLY, &status);
  fits_create_file(&out, copy.string().c_str(), &status);
  fits_copy_file(in, out, 1, 1, 1, &status);
  fits_movabs_hdu(out, 1, nullptr, &status);
  fits_update_key_fixdbl(out, "ZELK_SKY", version, 2, nullptr, &status);
  int close_status = 0;
  if (out != nullptr) fits_close_file(out, &close_status);
  if (in != nullptr) fits_close_file(in, &close_status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(close_status, 0);
  fs::rename(copy, file);
}

bool has_text(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

// Whether `out` holds a report line of routine and severity `head` (for example "%qorm_go-W-")
// whose text is `text`. A line holds at most 80 characters, so a long file name in the status
// may cut the text short: a non-empty leading part of `text` is accepted.
bool has_report(const std::string& out, const std::string& head, const std::string& text) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) != 0) continue;
    const std::size_t comma = line.find(", ", head.size());
    if (comma == std::string::npos) continue;
    const std::string shown = line.substr(comma + 2);
    if (!shown.empty() && text.rfind(shown, 0) == 0) return true;
  }
  return false;
}

// One camera-2 mode-2 database (orbit 1030, fractions 0.3 to 0.45, a frame every 8 s) and the map
// of its orbit, made once.
class SkyMapEndToEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(test::scratch_root() / ("sky_e2e_" + std::to_string(getpid())));
    fs::remove_all(*root_);
    sim_ = new test::ProgramResult(test::run_program(
        "zelk_sim", {root_->string(), "camera=2", "mode=2", "orbit=1030", "cadence=8",
                     "fraction=0.3,0.45", "blobs=0", "cosmic=2", "seed=1"}));
    if (sim_->status != 0) return;
    export_environment(sim_->out);
    fs::create_directories(*root_ / "maps");
    first_run_ = new test::ProgramResult(qorm(*root_ / "maps", {}));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    delete sim_;
    delete first_run_;
    root_ = nullptr;
    sim_ = nullptr;
    first_run_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(sim_->status, 0) << sim_->out;
    ASSERT_NE(first_run_, nullptr);
    export_environment(sim_->out);  // other suites point the environment elsewhere
  }

  // zelk_qorm over orbit 1030 of camera 2 into `dest`, with `more` options (which may give
  // other times: the first of a repeated keyword would be ambiguous, so they replace these).
  static test::ProgramResult qorm(const fs::path& dest, const std::vector<std::string>& more,
                                  const std::string& start = "1030",
                                  const std::string& stop = "1031") {
    std::vector<std::string> args = {"-start_time=" + start, "-stop_time=" + stop, "-camera=2",
                                     "-mode=2", "-destination=" + dest.string(), "-silent=3"};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_program("zelk_qorm", args);
  }
  // A fresh destination folder under the database root.
  static fs::path dest(const std::string& tag) {
    const fs::path d = *root_ / tag;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }
  // The map of the first run (the folder holds just that file).
  static fs::path first_map() {
    const std::vector<std::string> names = files_in(*root_ / "maps");
    return names.empty() ? fs::path() : *root_ / "maps" / names[0];
  }

  static fs::path* root_;
  static test::ProgramResult* sim_;
  static test::ProgramResult* first_run_;
};
fs::path* SkyMapEndToEnd::root_ = nullptr;
test::ProgramResult* SkyMapEndToEnd::sim_ = nullptr;
test::ProgramResult* SkyMapEndToEnd::first_run_ = nullptr;

TEST_F(SkyMapEndToEnd, OneOrbitCamera2Mode2MatchesTheSky) {
  EXPECT_EQ(first_run_->status, 1) << first_run_->out;
  EXPECT_TRUE(has_text(first_run_->out, "All done (new skymap)")) << first_run_->out;

  // Exactly the map file: no temporary left beside it.
  const std::vector<std::string> files = files_in(*root_ / "maps");
  ASSERT_EQ(files.size(), 1u);
  const std::string& name = files[0];
  EXPECT_EQ(name.rfind("c2sky_", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 7), ".fts.gz");

  const MapFile m = read_map(first_map(), NX2 * NY2);
  EXPECT_EQ(m.hdus, 18);
  ASSERT_EQ(m.nx, 3600);
  ASSERT_EQ(m.ny, 1200);

  const SimSky sky = sim_default_sky(1, 0);
  long compared = 0;
  double sum = 0.0, worst = 0.0;
  std::vector<double> relative;
  for (int j = 1; j <= 1200; ++j) {
    for (int i = 1; i <= 3600; ++i) {
      const std::size_t k = std::size_t(j - 1) * 3600 + std::size_t(i - 1);
      if (m.counts[k] == 0) continue;
      const double s = sim_sky_value(sky, (i - 0.5) / 10.0, (j - 600.5) / 10.0);
      const double d = std::fabs(m.map[k] - s);
      relative.push_back(d / std::fabs(s));
      if (m.counts[k] < 3) continue;
      sum += d;
      worst = std::max(worst, d);
      ++compared;
    }
  }
  std::printf("compared %ld bins: largest |map - sky| %.3f, mean %.3f\n", compared, worst,
              sum / double(compared));
  ASSERT_GT(compared, 10000);
  EXPECT_LE(worst, MAX_DIFF);
  EXPECT_LE(sum / compared, MEAN_DIFF);

  // Relative error over every bin with counts (bins of 1 or 2 node values included: the bound
  // of 5 sigma per vote holds for them too).
  std::sort(relative.begin(), relative.end());
  const auto quantile = [&](double q) {
    return relative[std::min(relative.size() - 1, std::size_t(q * double(relative.size())))];
  };
  const double median = quantile(0.5), p99 = quantile(0.99), rel_max = relative.back();
  std::cout << "relative |map - sky| / |sky| over " << relative.size() << " bins: median "
            << median << ", 99th percentile " << p99 << ", max " << rel_max << "\n";
  RecordProperty("relative_error_median", std::to_string(median));
  RecordProperty("relative_error_p99", std::to_string(p99));
  RecordProperty("relative_error_max", std::to_string(rel_max));
  EXPECT_LE(rel_max, MAX_REL_DIFF);
}

// Cosmic rays of the truth file on field-of-view pixels of projected frames: their votes stand
// 1000 or more above the sky and are rejected as glitches, so the bad-pixel map counts them.
TEST_F(SkyMapEndToEnd, CosmicRaysAreCountedInTheBadPixelMap) {
  const fs::path map = first_map();
  ASSERT_FALSE(map.empty());
  const MapFile m = read_map(map, NX2 * NY2);
  const std::string first = read_key<std::string>(map, "STIME");
  const std::string last = read_key<std::string>(map, "ETIME");

  std::set<int> fov;
  for (const SimFovPixel& p : sim_fov_table(2, 2)) fov.insert(p.index);

  std::ifstream truth(*root_ / "truth" / "cosmic_rays.txt");
  ASSERT_TRUE(truth.good());
  long hits = 0, found = 0;
  for (std::string line; std::getline(truth, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string frame;
    int column = 0, row = 0;
    double value = 0.0;
    fields >> frame >> column >> row >> value;
    const std::string t = frame.substr(5);  // cNmM_ then YYYY_DOY_hhmmss
    if (t < first || t > last) continue;
    const int index = (row - 1) * NX2 + column;
    if (fov.count(index) == 0) continue;
    ++hits;
    if (m.badpix[std::size_t(index - 1)] > 0) ++found;
  }
  const double fraction = hits > 0 ? double(found) / double(hits) : 0.0;
  std::cout << "cosmic-ray hits on field pixels of projected frames: " << hits << ", with "
            << "rejected votes in the bad-pixel map: " << found << " (" << fraction << ")\n";
  RecordProperty("cosmic_ray_fraction_in_badpix", std::to_string(fraction));
  // Some 2 hits a frame over about 110 frames, of which about 1 in 3 fall inside the field.
  ASSERT_GE(hits, 20);
  // A hit's pixel votes into several bins, and each of them also holds the votes of the
  // neighbouring frames and pixels (a bin is seen by some 10 frames at this cadence), so the
  // glitch test has company to reject it against. Only hits at the very start or end of the
  // covered stretch, where a bin may hold the hit alone, can escape; we require 90 %.
  EXPECT_GE(fraction, 0.9);
  // That no hit biases any bin is the largest-error bound of the sky comparison: an unrejected
  // hit would move a bin by 100 or more, far beyond its 7.
}

// A second run of the same orbit without -overwrite keeps the map and writes none (exit 3); with
// -checkversion a map of this version is kept too. Both end at the set-up, before any frame.
TEST_F(SkyMapEndToEnd, ExistingMapIsKeptWithoutOverwrite) {
  const fs::path d = dest("again");
  const fs::path map = d / first_map().filename();
  fs::copy_file(first_map(), map);
  const std::string before = file_bytes(map);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* report;
  };
  const Case cases[] = {
      {"plain", {}, "exists already"},
      {"checkversion", {"-checkversion"}, "version exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProgramResult r = qorm(d, c.options);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_TRUE(has_report(r.out, "%qorm_go-I-", c.report)) << r.out;
    EXPECT_TRUE(has_text(r.out, "All done (no new skymap)")) << r.out;
    EXPECT_EQ(files_in(d), std::vector<std::string>{map.filename().string()});
    EXPECT_TRUE(file_bytes(map) == before);
  }
}

// -checkversion replaces a map of a lower version (7.00 here) by one of this version; that map
// is a second run on the same input, and it equals the first one byte for byte once
// decompressed, apart from the creation time in DATE.
TEST_F(SkyMapEndToEnd, CheckversionReplacesALowerVersionWithTheSameMap) {
  const fs::path d = dest("oldversion");
  const fs::path map = d / first_map().filename();
  fs::copy_file(first_map(), map);
  set_map_version(map, 7.00);
  ASSERT_DOUBLE_EQ(read_key<double>(map, "ZELK_SKY"), 7.00);

  const test::ProgramResult r = qorm(d, {"-checkversion"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has_report(r.out, "%qorm_go-W-", "replace low version")) << r.out;
  EXPECT_TRUE(has_report(r.out, "%qorm_fts-I-", "deleted")) << r.out;
  EXPECT_TRUE(has_text(r.out, "All done (new skymap)")) << r.out;
  EXPECT_EQ(files_in(d), std::vector<std::string>{map.filename().string()});
  EXPECT_DOUBLE_EQ(read_key<double>(map, "ZELK_SKY"), 7.06);

  std::string a = gunzip(first_map());
  std::string b = gunzip(map);
  ASSERT_GT(a.size(), 4320000u * 4u);
  EXPECT_EQ(a.size() % 2880, 0u);
  EXPECT_EQ(mask_date_cards(a), 1);
  EXPECT_EQ(mask_date_cards(b), 1);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "maps differ first at byte "
                      << (std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// -onesky over a short range (fractions 0.30 to 0.33 of orbit 1030): one map named after the
// first frame, reported as a period. A second run keeps it (exit 3); with -overwrite it is
// written again (exit 1), the same bytes apart from DATE.
TEST_F(SkyMapEndToEnd, OneskyMapOfAShortRangeKeptOrOverwritten) {
  const fs::path d = dest("onesky");
  const std::string start = "1030,0.30", stop = "1030,0.33";
  const test::ProgramResult r = qorm(d, {"-onesky"}, start, stop);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has_text(r.out, "%zelk_qorm-I-period, ")) << r.out;
  EXPECT_TRUE(has_text(r.out, "All done (new skymap)")) << r.out;
  const std::vector<std::string> names = files_in(d);
  ASSERT_EQ(names.size(), 1u);
  const fs::path map = d / names[0];
  EXPECT_EQ(names[0], "c2sky_" + read_key<std::string>(map, "STIME") + ".fts.gz");
  EXPECT_FALSE(read_key<bool>(map, "ONEORBIT"));
  {
    FitsFile f("test");
    f.open_read(map.string());
    int orbit = 0;
    EXPECT_EQ(f.try_read_key("ORBIT", orbit), FITS_KEY_NOT_FOUND);
    FitsFile::clear_errors();
    f.close();
  }
  const int frames = read_key<int>(map, "IFRAMES");
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 40);  // about 0.03 of a 6000-second orbit at one frame every 8 s

  const std::string before = file_bytes(map);
  const fs::path saved = dest("onesky_first") / names[0];
  fs::copy_file(map, saved);
  const test::ProgramResult kept = qorm(d, {"-onesky"}, start, stop);
  EXPECT_EQ(kept.status, 3) << kept.out;
  EXPECT_TRUE(has_report(kept.out, "%qorm_go-I-", "exists already")) << kept.out;
  EXPECT_TRUE(file_bytes(map) == before);

  const test::ProgramResult again = qorm(d, {"-onesky", "-overwrite"}, start, stop);
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_TRUE(has_report(again.out, "%qorm_go-I-", "exists -> overwrite")) << again.out;
  EXPECT_TRUE(has_text(again.out, "All done (new skymap)")) << again.out;
  EXPECT_EQ(files_in(d), names);
  std::string a = gunzip(saved);
  std::string b = gunzip(map);
  EXPECT_EQ(mask_date_cards(a), 1);
  EXPECT_EQ(mask_date_cards(b), 1);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "maps differ first at byte "
                      << (std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// A sky window: the map HDUs shrink to the window and CRPIX keeps RA and Dec of every bin; the
// bins inside follow the sky as the whole-sky map does. Rows are cases: a window on the stretch
// the frames cover (RA 84 to 265, Dec 38 to 60), and one across RA 0, outside it.
TEST_F(SkyMapEndToEnd, SkyWindowCropsTheMaps) {
  struct Case {
    const char* name;
    double ra_min, ra_max, dec_min, dec_max;  // as given [deg]
    long nx, ny;                              // equatorial map shape
    double crpix1, crpix2;
    int i1, j1;  // first column and row of the whole map in the window
  };
  const Case cases[] = {
      // Columns 1501..1700 (RA 150.0..170.0), rows 1051..1150 (Dec 45.0..55.0).
      {"covered", 150, 169.95, 45, 54.95, 200, 100, -1499.5, -449.5, 1501, 1051},
      // Columns 3501..3600 and 1..100 (RA 350.0..10.0), rows 501..700 (Dec -10.0..10.0).
      {"across RA 0", 350, 9.95, -10, 9.95, 200, 200, -3499.5, 100.5, 3501, 501},
  };
  const MapFile whole = read_map(first_map(), NX2 * NY2);
  const SimSky sky = sim_default_sky(1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double worst = 0.0;
    const fs::path d = dest("window");
    char limits[4][40];
    std::snprintf(limits[0], 40, "-ra_min=%g", c.ra_min);
    std::snprintf(limits[1], 40, "-ra_max=%g", c.ra_max);
    std::snprintf(limits[2], 40, "-dec_min=%g", c.dec_min);
    std::snprintf(limits[3], 40, "-dec_max=%g", c.dec_max);
    const test::ProgramResult r = qorm(d, {limits[0], limits[1], limits[2], limits[3]});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::vector<std::string> names = files_in(d);
    ASSERT_EQ(names.size(), 1u);
    const MapFile m = read_map(d / names[0], NX2 * NY2);
    EXPECT_EQ(m.hdus, 18);
    ASSERT_EQ(m.nx, c.nx);
    ASSERT_EQ(m.ny, c.ny);
    EXPECT_DOUBLE_EQ(m.crpix1, c.crpix1);
    EXPECT_DOUBLE_EQ(m.crpix2, c.crpix2);
    // The counts HDU carries the same reference pixel.
    EXPECT_DOUBLE_EQ(read_key<double>(d / names[0], "CRPIX1", 4), c.crpix1);
    EXPECT_DOUBLE_EQ(read_key<double>(d / names[0], "CRPIX2", 4), c.crpix2);
    long filled = 0, differ = 0;
    for (long y = 0; y < m.ny; ++y) {
      for (long x = 0; x < m.nx; ++x) {
        // Bin (x, y) of the window is column i and row j of the whole map: RA = (x + 1 - CRPIX1)
        // / 10 modulo 360, the same column as counted from c.i1.
        const long i = (c.i1 - 1 + x) % 3600 + 1, j = c.j1 + y;
        const std::size_t k = std::size_t(y * m.nx + x);
        const std::size_t w = std::size_t(j - 1) * 3600 + std::size_t(i - 1);
        const long ra_col =
            std::lround(std::floor(std::fmod((double(x) + 1.0 - c.crpix1) + 36000.0, 3600.0)));
        EXPECT_EQ(ra_col, i - 1) << x;
        if (m.counts[k] > 0) ++filled;
        if (m.counts[k] != whole.counts[w] || m.map[k] != whole.map[w]) ++differ;
        if (m.counts[k] < 3) continue;
        const double sky_value =
            sim_sky_value(sky, (double(i) - 0.5) / 10.0, (double(j) - 600.5) / 10.0);
        worst = std::max(worst, std::fabs(m.map[k] - sky_value));
      }
    }
    // The values are compared with the sky, not bin for bin with the whole-sky map: the
    // windowed run gives slightly different values in many bins (printed as "differ").
    std::cout << c.name << ": " << filled << " bins with counts, " << differ
              << " differ from the whole-sky map, largest |map - sky| " << worst << "\n";
    EXPECT_LE(worst, MAX_DIFF);
    if (c.j1 > 900) {
      EXPECT_GT(filled, 10000);
    }
  }
}

// -break=5: five frames projected, the name lengthened by the last frame's time.
TEST_F(SkyMapEndToEnd, BreakAfterFiveFrames) {
  const fs::path d = dest("break");
  const test::ProgramResult r = qorm(d, {"-break=5"});
  EXPECT_EQ(r.status, 1) << r.out;
  const std::vector<std::string> names = files_in(d);
  ASSERT_EQ(names.size(), 1u);
  const fs::path map = d / names[0];
  EXPECT_EQ(read_key<int>(map, "IFRAMES"), 5);
  const std::string last = read_key<std::string>(map, "ETIME");
  const std::string plain = first_map().filename().string();
  EXPECT_EQ(names[0], plain.substr(0, plain.size() - 7) + "_" + last + ".fts.gz");
}

}  // namespace
}  // namespace zelk
