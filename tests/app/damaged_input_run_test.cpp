// Damaged input on a zelk_sim database, end to end. Frames that cannot be read (truncated or
// corrupted gzip, not FITS, a keyword missing or malformed, an image not of its mode's size)
// are named in a warning and skipped: the map equals, bin for bin, the map of the same database
// without those frames, and they stay counted as listed. A calibration pattern whose DARK_VAL is
// 0 stops the run with the file named and no map.
#include <fitsio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_program.h"
#include "app/sim_fixture.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// The short camera 1, mode 2 stretch of the sky map runs: about 18 frames, all projected.
const std::vector<std::string> SIM_ARGS = {"camera=1", "mode=2", "orbit=1030", "cadence=16",
                                           "fraction=0.35,0.40", "blobs=0", "cosmic=1",
                                           "seed=3"};

// zelk_sim writing the database of SIM_ARGS into `root`.
test::ProgramResult run_sim(const fs::path& root) {
  std::vector<std::string> args = {root.string()};
  args.insert(args.end(), SIM_ARGS.begin(), SIM_ARGS.end());
  return test::run_program("zelk_sim", args);
}

// The environment printed by zelk_sim for the life of the object; the earlier values come back
// afterwards (TEMP among them, which the standard library takes as its temporary directory).
class SimEnvironment {
 public:
  explicit SimEnvironment(const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("export ", 0) != 0) continue;
      const std::string name = line.substr(7, line.find('=') - 7);
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    }
    test::export_environment(out);
  }
  ~SimEnvironment() {
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name.c_str(), s.value.c_str(), 1);
      else unsetenv(s.name.c_str());
    }
  }
  SimEnvironment(const SimEnvironment&) = delete;
  SimEnvironment& operator=(const SimEnvironment&) = delete;

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

std::vector<fs::path> frames_of(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("c1m2_", 0) == 0 && n.ends_with(".fts.gz")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename() < b.filename();
  });
  return out;
}

std::string stem(const fs::path& p) {
  const std::string n = p.filename().string();
  return n.substr(0, n.find('.'));
}

// Rewrites a FITS file (all HDUs) through `edit`, which gets the copy open on HDU 1.
template <typename Edit>
void rewrite(const fs::path& file, Edit edit) {
  const fs::path tmp = file.parent_path() / ("new_" + file.filename().string());
  int status = 0;
  fitsfile* in = nullptr;
  fitsfile* out = nullptr;
  fits_open_file(&in, file.c_str(), READONLY, &status);
  fits_create_file(&out, tmp.c_str(), &status);
  int hdus = 0;
  fits_get_num_hdus(in, &hdus, &status);
  for (int h = 1; h <= hdus; ++h) {
    fits_movabs_hdu(in, h, nullptr, &status);
    fits_copy_hdu(in, out, 0, &status);
  }
  fits_movabs_hdu(out, 1, nullptr, &status);
  edit(out, status);
  fits_close_file(out, &status);
  fits_close_file(in, &status);
  ASSERT_EQ(status, 0) << file;
  fs::rename(tmp, file);
}

// A frame image resized to nx x ny (NAXIS 0 when both are 0), filled with 50.
void resize_frame(const fs::path& file, long nx, long ny) {
  rewrite(file, [&](fitsfile* f, int& status) {
    long axes[2] = {nx, ny};
    fits_resize_img(f, FLOAT_IMG, nx > 0 ? 2 : 0, axes, &status);
    if (nx > 0) {
      std::vector<float> v(static_cast<std::size_t>(nx * ny), 50.0f);
      fits_write_img(f, TFLOAT, 1, nx * ny, v.data(), &status);
    }
  });
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

struct QormRun {
  test::ProgramResult result;
  fs::path map;  // the one file written, empty when none
};

QormRun run_qorm(const fs::path& dest) {
  fs::create_directories(dest);
  QormRun r;
  r.result = test::run_program("zelk_qorm", {"-start_time=1030", "-stop_time=1031", "-camera=1",
                                             "-mode=2", "-destination=" + dest.string(),
                                             "-silent=3"});
  for (const auto& e : fs::directory_iterator(dest)) {
    EXPECT_TRUE(r.map.empty()) << "more than one file in " << dest;
    r.map = e.path();
  }
  return r;
}

// Projected and listed frames of the run's orbit report ("12/15 frames between ...").
std::pair<int, int> frame_counts(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("(\\d+)/(\\d+) frames between"))) return {-1, -1};
  return {std::stoi(m[1]), std::stoi(m[2])};
}

// The data of every HDU of a map file, as doubles.
std::vector<std::vector<double>> map_data(const fs::path& file) {
  std::vector<std::vector<double>> out;
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, file.c_str(), READONLY, &status);
  int hdus = 0;
  fits_get_num_hdus(f, &hdus, &status);
  for (int h = 1; h <= hdus && status == 0; ++h) {
    fits_movabs_hdu(f, h, nullptr, &status);
    int naxis = 0;
    long axes[3] = {1, 1, 1};
    fits_get_img_dim(f, &naxis, &status);
    fits_get_img_size(f, 3, axes, &status);
    long n = naxis > 0 ? 1 : 0;
    for (int a = 0; a < naxis && a < 3; ++a) n *= axes[a];
    std::vector<double> v(static_cast<std::size_t>(n));
    if (n > 0) fits_read_img(f, TDOUBLE, 1, n, nullptr, v.data(), nullptr, &status);
    out.push_back(std::move(v));
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0) << file;
  return out;
}

TEST(DamagedInputRun, FramesThatCannotBeReadAreSkippedAndLeaveTheMapAsWithoutThem) {
  const fs::path root = test::make_dir("damaged_run", "frames");
  const test::ProgramResult sim = run_sim(root);
  ASSERT_EQ(sim.status, 0) << sim.out;
  const SimEnvironment environment(sim.out);

  const QormRun intact = run_qorm(root / "maps_intact");
  ASSERT_EQ(intact.result.status, 1) << intact.result.out;
  const auto [projected, listed] = frame_counts(intact.result.out);
  ASSERT_EQ(projected, listed) << intact.result.out;

  struct Damage {
    const char* what;
    void (*apply)(const fs::path& file);
  };
  const Damage damages[] = {
      {"truncated gzip", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"corrupted gzip",
       [](const fs::path& f) {
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         io.seekp(static_cast<std::streamoff>(fs::file_size(f) / 2));
         io << std::string(64, '\x55');
       }},
      {"not FITS", [](const fs::path& f) { write_text(f, "this is not a frame\n"); }},
      {"missing CAMERA",
       [](const fs::path& f) {
         rewrite(f, [](fitsfile* x, int& status) { fits_delete_key(x, "CAMERA", &status); });
       }},
      {"long unterminated text in CAMERA",
       [](const fs::path& f) {
         rewrite(f, [](fitsfile* x, int& status) {
           std::string card = "CAMERA  = '" + std::string(69, 'A');
           int keynum = 0;
           char old[FLEN_CARD];
           fits_read_card(x, "CAMERA", old, &status);
           fits_get_hdrpos(x, &keynum, nullptr, &status);
           fits_modify_record(x, keynum - 1, card.c_str(), &status);
         });
       }},
      {"mode 2 frame of 300 x 60", [](const fs::path& f) { resize_frame(f, 300, 60); }},
      {"mode 2 frame of 636 x 128", [](const fs::path& f) { resize_frame(f, 636, 128); }},
      {"mode 2 frame without image", [](const fs::path& f) { resize_frame(f, 0, 0); }},
  };
  const std::vector<fs::path> frames = frames_of(root);
  const int ndamaged = static_cast<int>(std::size(damages));
  ASSERT_GE(static_cast<int>(frames.size()), 2 * ndamaged + 1);
  // Every second frame from the second on: each damaged frame follows a good one, whose image
  // would be left in the buffer.
  std::vector<fs::path> damaged;
  for (int k = 0; k < ndamaged; ++k) {
    damaged.push_back(frames[static_cast<std::size_t>(2 * k + 1)]);
    damages[k].apply(damaged.back());
  }

  const QormRun broken = run_qorm(root / "maps_damaged");
  EXPECT_EQ(broken.result.status, 1) << broken.result.out;
  for (int k = 0; k < ndamaged; ++k) {
    SCOPED_TRACE(damages[k].what);
    EXPECT_NE(broken.result.out.find("%frm_read-W-" + stem(damaged[static_cast<std::size_t>(k)]) +
                                     ", frame skipped: cannot be read"),
              std::string::npos)
        << broken.result.out;
  }

  for (const fs::path& f : damaged) fs::remove(f);
  const QormRun without = run_qorm(root / "maps_without");
  EXPECT_EQ(without.result.status, 1) << without.result.out;

  // The damaged frames are counted as listed, not as projected; the frames that were read are
  // the same, and every one of the damaged frames would have been projected.
  const auto [p_broken, l_broken] = frame_counts(broken.result.out);
  const auto [p_without, l_without] = frame_counts(without.result.out);
  EXPECT_EQ(l_broken, listed);
  EXPECT_EQ(p_broken, projected - ndamaged);
  EXPECT_EQ(p_without, p_broken);
  EXPECT_EQ(l_without, listed - ndamaged);

  ASSERT_FALSE(broken.map.empty());
  ASSERT_FALSE(without.map.empty());
  const auto a = map_data(broken.map);
  const auto b = map_data(without.map);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t h = 0; h < a.size(); ++h) {
    SCOPED_TRACE("HDU " + std::to_string(h + 1));
    ASSERT_EQ(a[h].size(), b[h].size());
    std::size_t differ = 0;
    for (std::size_t k = 0; k < a[h].size(); ++k) {
      // Bit for bit, NaN included.
      if (std::memcmp(&a[h][k], &b[h][k], sizeof(double)) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0u);
  }
  fs::remove_all(root);
}

TEST(DamagedInputRun, CalibrationPatternWithZeroDarkValueStopsWithoutMap) {
  const fs::path root = test::make_dir("damaged_run", "dark");
  const test::ProgramResult sim = run_sim(root);
  ASSERT_EQ(sim.status, 0) << sim.out;
  const SimEnvironment environment(sim.out);

  std::vector<fs::path> patterns;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("c1cal_", 0) == 0) patterns.push_back(e.path());
  }
  ASSERT_FALSE(patterns.empty());
  for (const fs::path& p : patterns) {
    rewrite(p, [](fitsfile* f, int& status) {
      int hdus = 0;
      fits_get_num_hdus(f, &hdus, &status);
      for (int h = 1; h <= hdus; h += 3) {
        fits_movabs_hdu(f, h, nullptr, &status);
        fits_update_key_dbl(f, "DARK_VAL", 0.0, 6, nullptr, &status);
      }
    });
  }

  const QormRun run = run_qorm(root / "maps");
  EXPECT_EQ(run.result.status, 2) << run.result.out;
  EXPECT_TRUE(std::regex_search(run.result.out,
                                std::regex("%cal_read-E-c1cal_\\d{4}_\\d{3}_\\d{6}\\.fts\\.gz, "
                                           "DARK_VAL is 0")))
      << run.result.out;
  EXPECT_TRUE(run.map.empty()) << run.map;
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelk
