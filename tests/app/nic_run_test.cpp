// Legacy NIC frames from zelk_sim: the same stretch written as FITS and as NIC reads back through
// the frame reader as the same image (16-bit rounded) and the same values in every slot the NIC
// header carries; the slots it does not carry are 0, so the default frame selection rejects
// every NIC frame, and a run of zelk_qorm over a NIC database ends without a map.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "sim/zelk_sim.h"
#include "cal/calibration_patterns.h"
#include "cal/orbital_patterns.h"
#include "frame/frame_paths.h"
#include "frame/frame_reader.h"
#include "frame/frame_selection.h"
#include "os/logical_names.h"
#include "os/open_file.h"
#include "support/messages.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::export_environment;
using test::write_db;

fs::path make_dir(const std::string& tag) { return test::make_dir("nic_run_test", tag); }

// The open option word and capacity the main loop passes to the frame reader.
constexpr int NIC_MODE = OPEN__NAMED | OPEN__ONCE | OPEN__ASGIVEN | OPEN__QUIET;

std::string base_name(const std::string& path) {
  std::string n = fs::path(path).filename().string();
  return n.substr(0, n.find('.'));
}

struct ReadFrame {
  std::vector<float> image;
  HDR hdr;
  int nx = 0, ny = 0, nbytes = 0;
  float factor = 0.0f;
};

ReadFrame read_frame(const std::string& path) {
  ReadFrame f;
  f.image.assign(FRM__VALUES, 0.0f);
  std::string file = path;
  FrameDrives drives;  // not used: the path is given whole
  FrameReader reader(drives);
  EXPECT_TRUE(reader.zelk_frm_read(NIC_MODE, file, FRM__VALUES, -1, f.nx, f.ny, f.nbytes, f.image,
                                   f.hdr, f.factor))
      << path;
  f.image.resize(static_cast<std::size_t>(f.nx) * static_cast<std::size_t>(f.ny));
  return f;
}

// Rounding to nearest, halves away from zero, held to 0..65535: what a 16-bit NIC pixel keeps.
float nic_pixel(float v) {
  const float r = std::round(v);
  return r < 0.0f ? 0.0f : (r > 65535.0f ? 65535.0f : r);
}

// The same short stretch of cameras 2 and 3 in mode 1 (glare, orbital pattern, cosmic rays)
// written twice, as FITS and as NIC.
class SimNicFrames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<std::string> opts = {"camera=2,3", "mode=1", "fraction=0.40,0.41",
                                           "cadence=8", "noise=1", "cosmic=3", "seed=7"};
    fits_dir_ = new fs::path(make_dir("fits"));
    nic_dir_ = new fs::path(make_dir("nic"));
    fits_ = new SimResult(write_db(*fits_dir_, opts));
    std::vector<std::string> nic_opts = opts;
    nic_opts.push_back("format=nic");
    nic_ = new SimResult(write_db(*nic_dir_, nic_opts));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*fits_dir_);
    fs::remove_all(*nic_dir_);
    delete fits_;
    delete nic_;
    delete fits_dir_;
    delete nic_dir_;
  }
  static fs::path *fits_dir_, *nic_dir_;
  static SimResult *fits_, *nic_;
};
fs::path* SimNicFrames::fits_dir_ = nullptr;
fs::path* SimNicFrames::nic_dir_ = nullptr;
SimResult* SimNicFrames::fits_ = nullptr;
SimResult* SimNicFrames::nic_ = nullptr;

TEST_F(SimNicFrames, SameFramesInTheSameFoldersEndingNic) {
  ASSERT_GT(fits_->frames, 4);
  ASSERT_EQ(nic_->frames, fits_->frames);
  ASSERT_EQ(nic_->frame_files.size(), fits_->frame_files.size());
  for (std::size_t i = 0; i < fits_->frame_files.size(); ++i) {
    const fs::path f = fs::relative(fits_->frame_files[i], *fits_dir_);
    const fs::path n = fs::relative(nic_->frame_files[i], *nic_dir_);
    SCOPED_TRACE(f.string());
    EXPECT_EQ(n.parent_path(), f.parent_path());
    ASSERT_EQ(f.filename().string().substr(f.filename().string().size() - 7), ".fts.gz");
    EXPECT_EQ(n.filename().string(), base_name(f.string()) + ".nic");
    EXPECT_TRUE(fs::is_regular_file(nic_->frame_files[i]));
    EXPECT_FALSE(fs::exists(*nic_dir_ / (f.parent_path() / f.filename())));
  }
}

// Every pixel of the NIC frame is the FITS pixel rounded to 16 bits; every slot the NIC header
// carries holds the FITS value (in single precision where the NIC field is single); the slots it
// does not carry are 0.
TEST_F(SimNicFrames, ReadBackAsTheSameImageAndCarriedHeaderSlots) {
  enum class Kind { exact, single };
  struct Carried {
    int first, last;
    Kind kind;
    const char* what;
  };
  static const Carried carried[] = {
      {2, 8, Kind::exact, "size, frame number, camera, ROI map, mode, flag"},
      {10, 14, Kind::exact, "shutter, data values, frame time, exposure"},
      {15, 17, Kind::single, "RA, DEC, ANGLE"},
      {18, 25, Kind::exact, "QUAT, RQUAT"},
      {26, 31, Kind::single, "Sun and Moon directions"},
      {35, 46, Kind::exact, "flags, OBS_FRAM, headroom .. CR_HITS"},
      {47, 48, Kind::single, "ATTITUDE, CCD_TEMP"},
      {49, 49, Kind::exact, "BAD_DATA"},
      {95, 95, Kind::exact, "L1A_PNTR"},
  };
  for (std::size_t i = 0; i < fits_->frame_files.size(); ++i) {
    SCOPED_TRACE(base_name(fits_->frame_files[i]));
    const ReadFrame f = read_frame(fits_->frame_files[i]);
    const ReadFrame n = read_frame(nic_->frame_files[i]);
    ASSERT_EQ(n.nx, f.nx);
    ASSERT_EQ(n.ny, f.ny);
    EXPECT_EQ(f.nbytes, -4);
    EXPECT_EQ(n.nbytes, 2);
    EXPECT_EQ(n.factor, f.factor);
    long differ = 0;
    for (std::size_t p = 0; p < f.image.size(); ++p) {
      if (n.image[p] != nic_pixel(f.image[p])) ++differ;
    }
    EXPECT_EQ(differ, 0);

    for (const Carried& c : carried) {
      SCOPED_TRACE(c.what);
      for (int s = c.first; s <= c.last; ++s) {
        SCOPED_TRACE(s);
        const double want = c.kind == Kind::single
                                ? static_cast<double>(static_cast<float>(f.hdr.slot(s)))
                                : f.hdr.slot(s);
        EXPECT_EQ(n.hdr.slot(s), want);
      }
    }
    EXPECT_EQ(zelk_hdr_get_str(HDR_TLM_FILE, n.hdr), zelk_hdr_get_str(HDR_TLM_FILE, f.hdr));
    EXPECT_EQ(zelk_hdr_get_str(HDR_L1A_FILE, n.hdr), zelk_hdr_get_str(HDR_L1A_FILE, f.hdr));
    EXPECT_EQ(std::memcmp(&n.hdr.v[HDR_TLM_FILE - 1], &f.hdr.v[HDR_TLM_FILE - 1],
                          15 * sizeof(double)),
              0);
    // The two slots whose NIC meaning differs: bits per pixel of the 16-bit records, and the
    // size-entries flag (FLAGS bit 11), set in a NIC frame whose sizes are filled.
    EXPECT_EQ(n.hdr.whole(HDR_BITPIX), 16);
    EXPECT_EQ(f.hdr.whole(HDR_BITPIX), -32);
    EXPECT_EQ(n.hdr.whole(9), 1);

    // Not carried: Venus and slots 50-79 (pedestal, dark current, their flags and counts, the
    // pattern names, VERSION), which the FITS form does fill.
    EXPECT_NE(f.hdr.slot(HDR_VENUS + 2), 0.0);
    EXPECT_EQ(f.hdr.whole(HDR_PEDDARK_AVAILABLE), 1);
    EXPECT_NE(f.hdr.slot(HDR_PEDESTAL), 0.0);
    for (int s = HDR_VENUS; s <= HDR_VENUS + 2; ++s) EXPECT_EQ(n.hdr.slot(s), 0.0) << s;
    for (int s = HDR_PEDDARK_AVAILABLE; s <= HDR_VERSION; ++s) {
      double v = 0.0;
      std::memcpy(&v, &n.hdr.v[static_cast<std::size_t>(s - 1)], sizeof v);
      EXPECT_EQ(v, 0.0) << "slot " << s;
    }
  }
}

// The default frame selection takes the FITS frames and rejects every NIC frame for its missing
// pedestal and dark current (shutter open, attitude good, no body in the way).
TEST_F(SimNicFrames, DefaultSelectionRejectsNicFramesForMissingPedestal) {
  SayCapture capture;
  std::string& sink = capture.text;
  FrameSelection fits_selection, nic_selection;
  HDROK hdrok{};
  int fits_accepted = 0, nic_accepted = 0;
  for (std::size_t i = 0; i < fits_->frame_files.size(); ++i) {
    const ReadFrame f = read_frame(fits_->frame_files[i]);
    const ReadFrame n = read_frame(nic_->frame_files[i]);
    const std::string name = base_name(nic_->frame_files[i]);
    if (fits_selection.zelk_frm_ok("", name, f.hdr, hdrok, 0)) ++fits_accepted;
    if (nic_selection.zelk_frm_ok("", name, n.hdr, hdrok, 0)) ++nic_accepted;
    EXPECT_NE(sink.find("%frm_ok-W-" + name + ", no pedestal and dark current available"),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(fits_accepted, static_cast<int>(fits_->frame_files.size())) << sink;
  EXPECT_EQ(nic_accepted, 0);
}

TEST(SimNicOptions, FormatWordsAndUsage) {
  const std::vector<std::string> fits = {"out", "format=fits"}, nic = {"out", "-format=nic"},
                                 none = {"out"};
  EXPECT_EQ(sim_parse_options(fits).format, SimFrameFormat::fits);
  EXPECT_EQ(sim_parse_options(nic).format, SimFrameFormat::nic);
  EXPECT_EQ(sim_parse_options(none).format, SimFrameFormat::fits);
  EXPECT_NE(sim_usage().find("format=fits|nic"), std::string::npos);
  const fs::path d = make_dir("badformat");
  EXPECT_EQ(test::run_program("zelk_sim", {d.string(), "format=tiff"}).status, 2);
  fs::remove_all(d);
}

// zelk_qorm over a NIC database: every frame is listed, read and rejected, no map is made. One
// frame cut short inside its image cannot be read: it is named with the reason and skipped, and
// the run goes on.
TEST(NicRun, QormOverNicFramesRejectsEachAndWritesNoMap) {
  const fs::path root = make_dir("qorm");
  const test::ProgramResult sim =
      test::run_program("zelk_sim", {root.string(), "camera=2", "mode=2", "orbit=1030",
                                     "fraction=0.30,0.32", "cadence=20", "format=nic"});
  ASSERT_EQ(sim.status, 0) << sim.out;
  export_environment(sim.out);
  std::vector<std::string> names;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root / "drive1")) {
    if (e.is_regular_file() && e.path().extension() == ".nic") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 4u);
  const std::string cut = base_name(files[1].string());
  fs::resize_file(files[1], 1000);
  files.erase(files.begin() + 1);
  for (const fs::path& f : files) names.push_back(base_name(f.string()));
  const fs::path dest = root / "maps";
  fs::create_directories(dest);

  const test::ProgramResult run = test::run_program(
      "zelk_qorm", {"-start_time=1030", "-stop_time=1031", "-camera=2", "-mode=2",
                    "-destination=" + dest.string()});
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_NE(run.out.find("%frm_read-W-" + cut + ", frame skipped: cannot be read\n-frm_read-W-" +
                         cut + ", file ends at pixel 498 of 20352\n"),
            std::string::npos)
      << run.out;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(run.out.find("%frm_ok-W-" + name + ", no pedestal and dark current available\n"),
              std::string::npos)
        << run.out;
  }
  std::size_t rejects = 0;
  for (std::size_t at = run.out.find("no pedestal and dark current available");
       at != std::string::npos; at = run.out.find("no pedestal and dark current available", at + 1)) {
    ++rejects;
  }
  EXPECT_EQ(rejects, names.size());
  EXPECT_NE(run.out.find("has 0 frames"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("All done (no new skymap)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("All done (new skymap)"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dest));
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelk
