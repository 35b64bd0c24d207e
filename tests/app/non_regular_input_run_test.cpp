// Inputs that are no regular files, and a gzip frame that decompresses to gigabytes, on a
// zelk_sim database, end to end. A FIFO under a frame's name is skipped with a warning and the map
// is made, equal bin for bin to the map of the database without it. A FIFO or a device in place of
// any other input (calibration pattern, glare map, flat field, star mask, orbital pattern, orbit
// list, element file, drives file, a pattern that the frames name) stops the run with
// exit status 2 naming it, and no map. A gzip frame of 4 GiB + 60 MB, whose size field claims
// 60 MB, is refused after the most a frame of its mode can hold: the run's peak memory stays
// that of a run without it. Every run is ended by an alarm should it wait: a hang fails the test
// instead of holding it.
#include <fitsio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_bytes.h"
#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "frame/gzip_bomb.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A short camera 3, mode 1 stretch: about 18 frames; its runs read every kind of input (glare
// and the orbital pattern included).
const std::vector<std::string> SIM_ARGS = {"camera=3", "mode=1", "orbit=1030", "cadence=16",
                                           "fraction=0.35,0.40", "blobs=0", "cosmic=1",
                                           "seed=3"};

// How long a run may take before the alarm ends it [s]: a run takes about two seconds here.
constexpr unsigned RUN_ALARM = 300;

struct GuardedRun {
  int status = -1;    // exit status, -1 when ended by a signal (the alarm among them)
  std::string out;    // standard output
  long peak_kb = 0;   // peak resident memory of the program
};

// Runs ZELK_BINARY_DIR/program in the current environment and in the folder `cwd` (the
// current one when empty), ended by SIGALRM after `seconds` (an alarm survives the exec); its own
// resource use comes back from wait4.
GuardedRun run_guarded(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd = "", unsigned seconds = RUN_ALARM) {
  GuardedRun run;
  std::string path = std::string(ZELK_BINARY_DIR) + "/" + program;
  std::vector<std::string> copy = args;
  std::vector<char*> argv = {path.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    alarm(seconds);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, std::size_t(n));
  close(fds[0]);
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.peak_kb = usage.ru_maxrss;
  return run;
}

// The environment printed by zelk_sim for the life of the object; the earlier values come back
// afterwards.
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

// A database of SIM_ARGS in a folder of its own, with its environment; removed afterwards.
class NonRegularInputRun : public testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_dir("non_regular_input",
                           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::vector<std::string> args = {root_.string()};
    args.insert(args.end(), SIM_ARGS.begin(), SIM_ARGS.end());
    const test::ProgramResult sim = test::run_program("zelk_sim", args);
    ASSERT_EQ(sim.status, 0) << sim.out;
    environment_ = std::make_unique<SimEnvironment>(sim.out);
  }
  void TearDown() override {
    environment_.reset();
    fs::remove_all(root_);
  }

  struct QormRun {
    GuardedRun run;
    fs::path map;  // the one file written, empty when none
  };
  QormRun run_qorm(const std::string& dest, std::vector<std::string> extra = {},
                   const std::string& cwd = "") {
    const fs::path dir = root_ / dest;
    fs::create_directories(dir);
    std::vector<std::string> args = {"-start_time=1030", "-stop_time=1031", "-camera=3",
                                     "-mode=1", "-destination=" + dir.string(), "-silent=3"};
    args.insert(args.end(), extra.begin(), extra.end());
    QormRun r;
    r.run = run_guarded("zelk_qorm", args, cwd);
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_TRUE(r.map.empty()) << "more than one file in " << dir;
      r.map = e.path();
    }
    return r;
  }

  std::vector<fs::path> frames() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string n = e.path().filename().string();
      // c3m1_YYYY_DOY_hhmmss.fts.gz, not the glare map c3m1_glare_map.fts.gz
      if (n.rfind("c3m1_2", 0) == 0 && n.ends_with(".fts.gz")) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  std::unique_ptr<SimEnvironment> environment_;
};

std::string stem(const fs::path& p) {
  const std::string n = p.filename().string();
  return n.substr(0, n.find('.'));
}

// The header card of `key` in a decompressed frame: its offset, or npos.
std::size_t card_of(const std::string& fits, const std::string& key) {
  std::string name = key;
  name.resize(8, ' ');
  for (std::size_t at = 0; at + 80 <= fits.size(); at += 80) {
    if (fits.compare(at, 8, name) == 0) return at;
    if (fits.compare(at, 8, "END     ") == 0) break;
  }
  return std::string::npos;
}

// The text value of CAL_PATT in a frame file.
std::string cal_patt_of(const fs::path& frame) {
  const std::string fits = test::gunzip(frame);
  const std::size_t at = card_of(fits, "CAL_PATT");
  if (at == std::string::npos) return "";
  const std::size_t open = fits.find('\'', at + 8);
  const std::size_t close = fits.find('\'', open + 1);
  std::string value = fits.substr(open + 1, close - open - 1);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// Rewrites a frame file with CAL_PATT = `value` (the card replaced in place).
void set_cal_patt(const fs::path& frame, const std::string& value) {
  std::string fits = test::gunzip(frame);
  const std::size_t at = card_of(fits, "CAL_PATT");
  ASSERT_NE(at, std::string::npos) << frame;
  std::string card = "CAL_PATT= '" + value + "'";
  card.resize(80, ' ');
  fits.replace(at, 80, card);
  gzFile g = gzopen(frame.c_str(), "wb");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(gzwrite(g, fits.data(), static_cast<unsigned>(fits.size())),
            static_cast<int>(fits.size()));
  ASSERT_EQ(gzclose(g), Z_OK);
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

// Bit for bit, NaN included.
void expect_same_bins(const fs::path& a_file, const fs::path& b_file) {
  ASSERT_FALSE(a_file.empty());
  ASSERT_FALSE(b_file.empty());
  const auto a = map_data(a_file);
  const auto b = map_data(b_file);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t h = 0; h < a.size(); ++h) {
    SCOPED_TRACE("HDU " + std::to_string(h + 1));
    ASSERT_EQ(a[h].size(), b[h].size());
    std::size_t differ = 0;
    for (std::size_t k = 0; k < a[h].size(); ++k) {
      if (std::memcmp(&a[h][k], &b[h][k], sizeof(double)) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0u);
  }
}

TEST_F(NonRegularInputRun, FifoInPlaceOfAFrameIsSkippedAndTheMapIsMade) {
  const QormRun intact = run_qorm("maps_intact");
  ASSERT_EQ(intact.run.status, 1) << intact.run.out;
  const auto [projected, listed] = frame_counts(intact.run.out);

  const fs::path frame = frames().at(3);
  fs::remove(frame);
  ASSERT_EQ(::mkfifo(frame.c_str(), 0600), 0);
  const QormRun with_fifo = run_qorm("maps_fifo");
  EXPECT_EQ(with_fifo.run.status, 1) << with_fifo.run.out;
  EXPECT_NE(with_fifo.run.out.find("%frm_read-W-" + stem(frame) +
                                   ", frame skipped: cannot be read\n"
                                   "-frm_read-W-" + stem(frame) + ", cannot be opened\n"
                                   "-frm_read-W-" + stem(frame) +
                                   ", not a regular file (FIFO)\n"),
            std::string::npos)
      << with_fifo.run.out;
  EXPECT_EQ(frame_counts(with_fifo.run.out), std::make_pair(projected - 1, listed));

  fs::remove(frame);
  const QormRun without = run_qorm("maps_without");
  EXPECT_EQ(without.run.status, 1) << without.run.out;
  EXPECT_EQ(frame_counts(without.run.out), std::make_pair(projected - 1, listed - 1));
  expect_same_bins(with_fifo.map, without.map);
}

TEST_F(NonRegularInputRun, SpecialFileInPlaceOfAnyOtherInputStopsTheRunNamingIt) {
  const fs::path db = std::getenv("ZELKDB");
  const fs::path ephem = std::getenv("EPHEM");
  const fs::path orqa = std::getenv("ZELK_ORQA");
  const std::string cal_patt = cal_patt_of(frames().at(0));  // blank: the database's
  auto first_in = [](const fs::path& dir, const std::string& prefix) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
    }
    return fs::path();
  };
  // Patterns that the frames name (CAL_PATT, at most 24 characters) instead of the database's:
  // a name relative to the run's folder.
  const fs::path named = root_ / "named";
  fs::create_directories(named);
  enum Kind { fifo, device };
  struct Case {
    const char* what;
    fs::path file;
    Kind kind;
    bool named_by_frames;  // the frames name it, instead of its taking a file's place
  };
  const Case cases[] = {
      {"calibration pattern, FIFO", first_in(db / "cal", "c3cal_"), fifo, false},
      {"calibration pattern, /dev/zero", first_in(db / "cal", "c3cal_"), device, false},
      {"glare map", db / "c3m1_glare_map.fts.gz", fifo, false},
      {"glare multiplier", db / "glare_multiplier.fts.gz", fifo, false},
      {"flat field", db / "c3_clsff.fts.gz", device, false},
      {"star mask", db / "starmask.fts.gz", fifo, false},
      {"orbital pattern", first_in(db / "orb", "c3orb_"), fifo, false},
      {"orbit list", ephem / "zelk" / "zelk_sgp4_orbits.txt", fifo, false},
      {"element file", ephem / "sgp" / "sat61574.txt", fifo, false},
      {"drives file", orqa / "camera" / "idl" / "toolbox" / "zelk_drives.txt", device, false},
      {"FITS pattern named by the frames", named / "pattern.fts", fifo, true},
      {"text pattern named by the frames", named / "pattern.txt", device, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    const fs::path saved = c.file.string() + ".saved";
    if (c.named_by_frames) {
      for (const fs::path& f : frames()) set_cal_patt(f, c.file.filename().string());
    } else {
      fs::rename(c.file, saved);
    }
    if (c.kind == fifo) {
      ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", c.file);
    }
    const QormRun r = run_qorm("maps", {}, named.string());
    EXPECT_EQ(r.run.status, 2) << r.run.out;
    const std::string kind = c.kind == fifo ? "FIFO" : "character device";
    // The kind after the words, or on the next line after a long file name.
    EXPECT_TRUE(std::regex_search(
        r.run.out, std::regex("not a regular file( |\n-[^\n]*, )\\(" + kind + "\\)")))
        << r.run.out;
    EXPECT_NE(r.run.out.find(c.file.filename().string()), std::string::npos) << r.run.out;
    EXPECT_TRUE(r.map.empty()) << r.map;
    fs::remove(c.file);
    if (c.named_by_frames) {
      for (const fs::path& f : frames()) set_cal_patt(f, cal_patt);
    } else {
      fs::rename(saved, c.file);
    }
  }
  // Everything back in place: the run makes its map.
  EXPECT_EQ(run_qorm("maps_after").run.status, 1);
}

TEST_F(NonRegularInputRun, GzipFrameOfGigabytesIsRefusedWithBoundedMemory) {
  const QormRun intact = run_qorm("maps_intact");
  ASSERT_EQ(intact.run.status, 1) << intact.run.out;
  const auto [projected, listed] = frame_counts(intact.run.out);

  // The frame's own header, then zeros to 4 GiB + 60 MB: the size field claims 60 MB.
  const fs::path frame = frames().at(3);
  const std::string header = test::fits_header_blocks(test::gunzip(frame));
  ASSERT_FALSE(header.empty());
  constexpr std::uint64_t CONTENT = (std::uint64_t{1} << 32) + 60000000;
  ASSERT_TRUE(test::write_gzip_bomb(frame.string(), header, CONTENT - header.size()));

  const QormRun bomb = run_qorm("maps_bomb");
  EXPECT_EQ(bomb.run.status, 1) << bomb.run.out;
  EXPECT_TRUE(std::regex_search(
      bomb.run.out, std::regex("%frm_read-W-" + stem(frame) +
                               ", frame skipped: cannot be read\n.*too large\n"
                               ".*decompresses to more than \\d+ bytes\n"
                               ".*the most a mode 1 frame can hold\n")))
      << bomb.run.out;
  EXPECT_EQ(frame_counts(bomb.run.out), std::make_pair(projected - 1, listed));
  ASSERT_FALSE(bomb.map.empty());
  // 256 MB of slack for the ordinary spread of a run's peak (80 MB was seen between two runs on
  // a loaded machine: the pool's two threads touch their tables as the timing falls); the bomb
  // holds 4.3 GB, so a frame decompressed whole would be far above it.
  EXPECT_LT(bomb.run.peak_kb, intact.run.peak_kb + 256 * 1024)
      << "intact run " << intact.run.peak_kb << " kB";
}

}  // namespace
}  // namespace zelk
