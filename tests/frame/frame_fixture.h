// Test frame databases: a temporary folder with drive roots (ZELKDB<k>, ZELKDC<k>), a drives
// file below $ZELK_ORQA/camera/idl/toolbox, TUB and TEMP folders, and frame files written with
// CFITSIO carrying every keyword the frame reader needs (any of them can be left out). The
// environment variables are set for the life of the object and restored afterwards; the drives
// table is forgotten on both ends so that each database is read afresh.
#pragma once

#include <fitsio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_list.h"
#include "frame/frame_paths.h"

namespace zelk::test {

// Pixel value of value number k (0-based) of a test frame: small whole numbers, exact in single
// precision, different in neighbouring columns.
inline float frame_pixel(long k) { return static_cast<float>(1 + k % 97); }

struct FrameSpec {
  int camera = 1;
  int mode = 0;
  std::string time = "2003_123_010203";  // YYYY_DOY_hhmmss
  // Shutter open (bit 12), pedestal and dark current available and good (bits 0, 1).
  int flags = (1 << 12) | 1 | 2;
  int nx = 0, ny = 0;                     // 0: the size of the mode (1272 >> mode, 256 >> mode)
  int bitpix = FLOAT_IMG;                 // FLOAT_IMG or USHORT_IMG
  std::set<std::string> omit;             // keywords left out
  std::vector<std::string> cards;         // header cards written as they stand (80 columns)
  bool no_image = false;                  // NAXIS = 0: a header without an image
  double bad_data = 7.5;
  double dark_cur = 5.0;
  std::string cal_patt = "c1m0_2003_100_000000";
  std::string orb_patt = "orb_c1m0";
  std::string tlm_file = "tlm_file_name";
  std::string l1a_file = "l1a_file_name";

  int width() const { return nx > 0 ? nx : 1272 >> mode; }
  int height() const { return ny > 0 ? ny : 256 >> mode; }
  // File name: cNmM_YYYY_DOY_hhmmss.fts.gz
  std::string name() const {
    return "c" + std::to_string(camera) + "m" + std::to_string(mode) + "_" + time + ".fts.gz";
  }
};

// Writes a frame file (gzip-compressed when the name ends in ".gz").
inline void write_test_frame(const std::string& path, const FrameSpec& s) {
  std::filesystem::remove(path);
  int status = 0;
  fitsfile* f = nullptr;
  fits_create_file(&f, path.c_str(), &status);
  long naxes[2] = {s.width(), s.height()};
  fits_create_img(f, s.bitpix, s.no_image ? 0 : 2, naxes, &status);
  auto keep = [&](const char* key) { return s.omit.count(key) == 0; };
  auto put_int = [&](const char* key, long v) {
    if (keep(key)) fits_update_key_lng(f, key, v, "", &status);
  };
  auto put_dbl = [&](const char* key, double v) {
    if (keep(key)) fits_update_key_dbl(f, key, v, 15, "", &status);
  };
  auto put_str = [&](const char* key, const std::string& v) {
    if (keep(key)) fits_update_key_str(f, key, v.c_str(), "", &status);
  };
  if (s.bitpix == FLOAT_IMG) put_int("BZERO", 0);
  put_int("FRAME_NR", 4711);
  put_int("CAMERA", s.camera);
  put_int("ROI_MAP", 3);
  put_int("MODE", s.mode);
  put_int("N_DATA", static_cast<long>(s.width()) * s.height());
  put_str("TIME", s.time + " UT");
  put_int("EXPOSURE", 4);
  put_dbl("RA", 120.25);
  put_dbl("DEC", -30.5);
  put_dbl("ANGLE", 12.75);
  const char* groups[] = {"QUAT", "RQUAT", "SUN", "MOON", "VENUS"};
  const int counts[] = {4, 4, 3, 3, 3};
  for (int g = 0; g < 5; ++g) {
    for (int i = 1; i <= counts[g]; ++i) {
      const std::string key = std::string(groups[g]) + std::to_string(i);
      put_dbl(key.c_str(), 0.125 * i + g);
    }
  }
  put_int("OBS_FRAM", 11);
  put_int("BOS_CHAN", 12);
  put_int("FIXED_BI", 13);
  put_int("CORRUPT_", 14);
  put_int("CR_HITS", 15);
  put_dbl("ATTITUDE", 1.5);
  put_dbl("CCD_TEMP", -40.25);
  put_dbl("BAD_DATA", s.bad_data);
  put_int("FLAGS", s.flags);
  put_dbl("PEDESTAL", 200.5);
  put_dbl("DARK_CUR", s.dark_cur);
  put_dbl("SDARK003", 3.25);
  put_dbl("SDARK010", 10.25);
  put_dbl("DARK_AVE", 4.5);
  put_dbl("PED_SIGM", 0.5);
  put_dbl("DARK_SIG", 0.25);
  put_dbl("SQUARE", 2.0);
  put_dbl("CENTER", 3.0);
  put_int("N_PEDEST", 21);
  put_int("N_DARK_C", 22);
  put_int("N_SATURA", 23);
  put_int("N_POS_ME", 24);
  put_int("N_BIG_ME", 25);
  put_int("N_PIXSUM", 26);
  put_int("N_PIXDIF", 27);
  put_dbl("PIXSUM", 28.5);
  put_dbl("PIXDIF", 29.5);
  put_str("CAL_PATT", s.cal_patt);
  put_str("ORB_PATT", s.orb_patt);
  put_dbl("VERSION", 2.0);
  put_str("TLM_FILE", s.tlm_file);
  put_str("L1A_FILE", s.l1a_file);
  put_int("L1A_PNTR", 31);
  for (std::string card : s.cards) {
    card.resize(80, ' ');
    fits_write_record(f, card.c_str(), &status);
  }
  std::vector<float> pixels(static_cast<std::size_t>(s.width()) * s.height());
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = frame_pixel(static_cast<long>(k));
  if (!s.no_image) {
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0) << "writing test frame " << path;
}

// In a death test: sends the messages of the dying process (standard output) to standard
// error, where the death test's pattern looks.
inline void messages_to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// A temporary frame database with its environment.
class FrameDatabase {
 public:
  // `drive_lines`: the lines of the drives file (comments included); no file when empty.
  explicit FrameDatabase(const std::vector<std::string>& drive_lines = {
                             "; drive  start      end", "1  2003 030  2004 001",
                             "2  2004 001  2005 100"}) {
    std::string templ = (std::filesystem::temp_directory_path() / "zelk_frames_XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
    root_ = templ;
    for (const char* sub : {"orqa/camera/idl/toolbox", "tub", "temp"}) {
      std::filesystem::create_directories(root_ + "/" + sub);
    }
    set_env("ZELK_ORQA", root_ + "/orqa");
    set_env("TUB", root_ + "/tub");
    set_env("TEMP", root_ + "/temp");
    for (int k = 1; k <= 3; ++k) {
      for (char set : {'B', 'C'}) {
        std::filesystem::create_directories(drive_root(k, set));
        set_env(std::string("ZELKD") + set + std::to_string(k), drive_root(k, set));
      }
    }
    if (!drive_lines.empty()) write_drives(drive_lines);
  }
  ~FrameDatabase() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FrameDatabase(const FrameDatabase&) = delete;
  FrameDatabase& operator=(const FrameDatabase&) = delete;

  const std::string& root() const { return root_; }
  std::string tub() const { return root_ + "/tub"; }
  std::string drives_file() const { return root_ + "/orqa/camera/idl/toolbox/zelk_drives.txt"; }
  // Root of drive k of the main (set 'B') or second ('C') set, without trailing "/".
  std::string drive_root(int k, char set = 'B') const {
    return root_ + "/drive" + set + std::to_string(k);
  }

  void write_drives(const std::vector<std::string>& lines) const {
    std::ofstream out(drives_file());
    for (const auto& l : lines) out << l << "\n";
  }

  // The day and camera directory of a frame below a drive root.
  std::string frame_dir(const FrameSpec& s, int drive = 1, char set = 'B') const {
    return drive_root(drive, set) + "/" + s.time.substr(0, 8) + "/c" + std::to_string(s.camera);
  }
  // Writes a frame into its day and camera directory; returns its full name.
  std::string add_frame(const FrameSpec& s, int drive = 1, char set = 'B') const {
    const std::string dir = frame_dir(s, drive, set);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + s.name();
    write_test_frame(path, s);
    return path;
  }
  // Writes any file (a stray or broken frame) with the given bytes.
  static void write_bytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  void set_env(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset_env(const std::string& name) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    unsetenv(name.c_str());
  }

  // The tables a run on this database keeps: its drives table (read at the first lookup) and
  // the names its lister warned about.
  FrameDrives drives;
  FrameListNotes notes;

 private:
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zelk::test
