// zelk_mosaic as a user runs it, on orbit maps that zelk_qorm makes from a zelk_sim database of
// two orbits and two cameras, and on hand-made maps in the orbit maps' layout (missing bins,
// ties, NaN, even counts, two maps of one orbit start), checked against independent references:
// numpy (mosaic_reference.py: every bin of every HDU, each combination, the difference maps),
// healpy (healpix_check.py) and sha256sum (the sidecar); and the map reader itself, from a file
// and from memory.
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/map_bytes.h"
#include "app/run_program.h"
#include "app/sim_fixture.h"
#include "fits/fits_file.h"
#include "mosaic/mosaic_error.h"
#include "mosaic/mosaic_grid.h"
#include "mosaic/mosaic_inputs.h"
#include "mosaic/mosaic_writer.h"
#include "support/json.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

constexpr const char* SYSTEM_PYTHON = "/usr/bin/python3";

struct CommandResult {
  int status = -1;
  std::string out;
};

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

std::string script(const char* name) {
  return std::string(ZELK_TEST_DATA) + "/../mosaic/" + name;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += " " + w;
  return s;
}

// A hand-made orbit map: the orbit maps' six sky and count HDUs (no low-resolution maps, which
// a mosaic does not read) with a patch of values in the first rows of each grid; everywhere
// else missing. Values come from a few levels, so bins have ties; some bins have a count of 0,
// some the missing value with a count, some NaN.
struct HandMap {
  std::string name;
  int camera;
  const char* time;
  unsigned seed;
  long equatorial_nx = QORM__EQU_NX;  // a sky window's map is narrower
  long polar_n = QORM__POLE_N;
  const char* img_type = "skymap_sky";
  double bad = 0.0;
};

void write_hand_map(const fs::path& path, const HandMap& h) {
  std::mt19937 rng(h.seed);
  const float levels[] = {1.0f, 2.0f, 2.0f, 3.0f, 4.0f, 4.5f, -1.0f, 7.0f, 1e6f};
  const std::uint8_t counts[] = {0, 1, 1, 2, 3, 127};
  FitsFile f("hand_map");
  f.create(path.string(), true);
  for (int g = 0; g < 6; ++g) {
    const int grid = g % 3;
    const long nx = grid == 0 ? h.equatorial_nx : h.polar_n;
    const long ny = grid == 0 ? QORM__EQU_NY : h.polar_n;
    f.create_image(g < 3 ? FITS_FLOAT_IMG : FITS_BYTE_IMG, {nx, ny});
    if (g == 0) {
      f.write_key("IMG_TYPE", h.img_type, "Image type");
      f.write_key("CAMERA", h.camera, "Camera");
      f.write_key("MODE", 2, "Mode");
      f.write_key("ONEORBIT", true, "Orbital map");
      f.write_key("ORBIT", 2000 + int(h.seed), "Orbit number");
      f.write_key("TIME", h.time, "Orbit start time");
    }
    write_grid_keys(f, grid, g < 3 ? "" : "Counts for ");
    if (g < 3) f.write_key_fixed("BAD_DATA", h.bad, 2, "Missing data flag");
    const std::size_t n = std::size_t(nx * ny);
    const std::size_t patch = std::size_t(nx) * (grid == 0 ? 4 : 3);
    // The same random draws for values and counts: HDU g + 3 holds the counts of HDU g.
    std::mt19937 draw(h.seed * 7 + unsigned(grid));
    if (g < 3) {
      std::vector<float> v(n, float(h.bad));
      for (std::size_t i = 0; i < patch; ++i) {
        const unsigned r = draw();
        v[i] = levels[r % 9];
        if (r % 97 == 0) v[i] = float(h.bad);
        if (r % 89 == 0) v[i] = std::nanf("");
        draw();
      }
      f.write_image(v.data(), (long long)n);
    } else {
      std::vector<std::uint8_t> c(n, 0);
      for (std::size_t i = 0; i < patch; ++i) {
        draw();
        c[i] = counts[draw() % 6];
      }
      f.write_image(c.data(), (long long)n);
    }
  }
  f.close();
}

class ZelkMosaic : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(test::make_dir("mosaic", "suite"));
    const fs::path db = *root_ / "db";
    const test::ProgramResult sim = test::run_program(
        "zelk_sim", {db.string(), "camera=2,3", "mode=2", "orbit=1030", "orbits=2",
                     "cadence=60", "seed=4"});
    ASSERT_EQ(sim.status, 0) << sim.out;
    test::export_environment(sim.out);
    const fs::path maps = *root_ / "maps";
    fs::create_directories(maps);
    for (const char* camera : {"-camera=2", "-camera=3"}) {
      const test::ProgramResult r = test::run_program(
          "zelk_qorm", {camera, "-mode=2", "-start_time=1030", "-stop_time=1032",
                        "-destination=" + maps.string(), "-silent=3"});
      ASSERT_EQ(r.status, 1) << r.out;
    }
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(maps)) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), 4u);
    for (const fs::path& p : found) qorm_maps_->push_back(p.string());
    // Hand-made maps of later orbits: cameras 2 and 3; the third and fourth share an orbit
    // start (ordered by camera), and cameras 2 has four maps for the difference maps.
    const HandMap hand[] = {
        {"c2sky_2004_201_000000.fts.gz", 2, "2004_201_000000.000", 1},
        {"c2sky_2004_201_014000.fts.gz", 2, "2004_201_014000.000", 2},
        {"c3sky_2004_201_032000.fts.gz", 3, "2004_201_032000.000", 3},
        {"c2sky_2004_201_032000.fts.gz", 2, "2004_201_032000.000", 4},
        {"c2sky_2004_201_050000.fts.gz", 2, "2004_201_050000.000", 5},
    };
    for (const HandMap& h : hand) {
      write_hand_map(maps / h.name, h);
      hand_maps_->push_back((maps / h.name).string());
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
    root_ = nullptr;
  }

  static std::vector<std::string> all_maps() {
    std::vector<std::string> all = *qorm_maps_;
    all.insert(all.end(), hand_maps_->begin(), hand_maps_->end());
    return all;
  }
  static fs::path fresh(const std::string& name) {
    const fs::path d = *root_ / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }
  static test::ProgramResult mosaic(std::vector<std::string> args,
                                    const std::vector<std::string>& maps) {
    args.insert(args.end(), maps.begin(), maps.end());
    return test::run_program("zelk_mosaic", args);
  }
  // The names in a folder, sorted (temporary folders included).
  static std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static fs::path* root_;
  static std::vector<std::string>* qorm_maps_;
  static std::vector<std::string>* hand_maps_;
};
fs::path* ZelkMosaic::root_ = nullptr;
std::vector<std::string>* ZelkMosaic::qorm_maps_ = new std::vector<std::string>;
std::vector<std::string>* ZelkMosaic::hand_maps_ = new std::vector<std::string>;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ZelkMosaic, EveryBinOfEveryHduMatchesTheNumpyReference) {
  ASSERT_TRUE(fs::exists(SYSTEM_PYTHON)) << "install python3-numpy (tools/install_deps.sh)";
  struct Case {
    const char* combine;
    const char* clip;  // nullptr: no --clip
    int healpix;       // 0: none
  };
  const Case cases[] = {
      {"median", nullptr, 64},
      {"mean", nullptr, 0},
      {"clipped", nullptr, 0},  // the default 3 scatters
      {"clipped", "0.5", 0},
  };
  for (const Case& c : cases) {
    const std::string tag = std::string(c.combine) + (c.clip ? c.clip : "");
    SCOPED_TRACE(tag);
    const fs::path out = fresh("reference_" + tag) / "sky.fts.gz";
    std::vector<std::string> args = {"--out", out.string(), "--combine", c.combine};
    if (c.clip) args.insert(args.end(), {"--clip", c.clip});
    if (c.healpix) args.insert(args.end(), {"--healpix", std::to_string(c.healpix)});
    const test::ProgramResult r = mosaic(args, all_maps());
    ASSERT_EQ(r.status, 0) << r.out;
    const CommandResult check =
        run_command(std::string(SYSTEM_PYTHON) + " " + script("mosaic_reference.py") + " " +
                    c.combine + " " + (c.clip ? c.clip : "3") + " " + out.string() +
                    joined(all_maps()));
    std::cout << check.out;
    EXPECT_EQ(check.status, 0) << check.out;
    if (c.healpix) {
      const CommandResult hp = run_command(
          std::string(SYSTEM_PYTHON) + " " + script("healpix_check.py") + " " + out.string() +
          " " + (out.parent_path() / "sky.healpix.fits").string() + " " +
          std::to_string(c.healpix));
      std::cout << hp.out;
      EXPECT_EQ(hp.status, 0) << hp.out;
    }
  }
}

TEST_F(ZelkMosaic, DifferenceMapsMatchTheNumpyReference) {
  const fs::path dir = fresh("difference");
  const test::ProgramResult r =
      mosaic({"--out", (dir / "sky.fts.gz").string(), "--difference", "2", "--healpix", "16"},
             all_maps());
  ASSERT_EQ(r.status, 0) << r.out;
  // Every input has its difference map and its HEALPix map beside the mosaic's.
  EXPECT_EQ(names_in(dir).size(), 3 + 2 * all_maps().size()) << joined(names_in(dir));
  const CommandResult check =
      run_command(std::string(SYSTEM_PYTHON) + " " + script("mosaic_reference.py") +
                  " --difference 2 " + dir.string() + joined(all_maps()));
  std::cout << check.out;
  EXPECT_EQ(check.status, 0) << check.out;
  // A difference map's HEALPix map follows the mosaic's rule.
  const CommandResult hp = run_command(
      std::string(SYSTEM_PYTHON) + " " + script("healpix_check.py") + " " +
      (dir / "c2diff_2004_201_014000.fts.gz").string() + " " +
      (dir / "c2diff_2004_201_014000.healpix.fits").string() + " 16");
  EXPECT_EQ(hp.status, 0) << hp.out;
}

// The mosaic, its sidecar and its HEALPix map of one run in `dir`, DATE masked.
struct Made {
  std::string mosaic, sidecar, healpix;
};
Made made_in(const fs::path& dir) {
  Made m;
  m.mosaic = test::gunzip(dir / "sky.fts.gz");
  EXPECT_EQ(test::mask_date_cards(m.mosaic), 1);
  m.sidecar = read_file(dir / "sky.json");
  m.healpix = read_file(dir / "sky.healpix.fits");
  EXPECT_EQ(test::mask_date_cards(m.healpix), 1);  // the HEALPix library dates its files too
  return m;
}

TEST_F(ZelkMosaic, SameBytesWhateverTheOrderThreadsBandsAndParts) {
  const std::vector<std::string> common = {"--combine", "mean", "--healpix", "8"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  const fs::path base = fresh("order_base");
  setenv("ZELK_THREADS", "2", 1);
  ASSERT_EQ(mosaic(with({"--out", (base / "sky.fts.gz").string()}), all_maps()).status, 0);
  const Made want = made_in(base);

  // The sidecar lists every input, in the mosaic's order, with the digest sha256sum gives.
  const Json record = json_parse(want.sidecar);
  ASSERT_EQ(record["maps"].as_array().size(), all_maps().size());
  std::string previous;
  for (const Json& m : record["maps"].as_array()) {
    const CommandResult sum = run_command("sha256sum " + m["path"].as_string());
    EXPECT_EQ(sum.out.substr(0, 64), m["sha256"].as_string());
    EXPECT_LE(previous, m["time"].as_string());  // in orbit start order
    previous = m["time"].as_string();
  }

  struct Case {
    const char* why;
    const char* threads;
    std::vector<std::string> more;
    bool reversed;
  };
  const fs::path list = *root_ / "shuffled.txt";
  {
    std::vector<std::string> shuffled = all_maps();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    std::ofstream l(list);
    l << "# shuffled\n\n";
    for (const std::string& m : shuffled) l << m << "\n";
  }
  const Case cases[] = {
      {"inputs reversed, one thread, bands of 1 MB", "1", {"--band-memory", "1"}, true},
      {"a shuffled list, two threads, bands of 3 MB", "2", {"--list", list.string(), "--band-memory", "3"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path dir = fresh("order_case");
    setenv("ZELK_THREADS", c.threads, 1);
    std::vector<std::string> maps = all_maps();
    if (c.reversed) std::reverse(maps.begin(), maps.end());
    if (!c.more.empty() && c.more[0] == "--list") maps.clear();
    std::vector<std::string> args = with({"--out", (dir / "sky.fts.gz").string()});
    args.insert(args.end(), c.more.begin(), c.more.end());
    const test::ProgramResult r = mosaic(args, maps);
    ASSERT_EQ(r.status, 0) << r.out;
    const Made got = made_in(dir);
    EXPECT_TRUE(got.mosaic == want.mosaic);
    EXPECT_EQ(got.sidecar, want.sidecar);
    EXPECT_TRUE(got.healpix == want.healpix);
  }

  // Three parts, each on its own process with its own thread count, then the merge.
  const fs::path dir = fresh("order_parts");
  const fs::path scratch = fresh("order_parts_scratch");
  for (int k = 1; k <= 3; ++k) {
    setenv("ZELK_THREADS", k == 2 ? "1" : "2", 1);
    std::vector<std::string> maps = all_maps();
    std::rotate(maps.begin(), maps.begin() + k, maps.end());
    const test::ProgramResult r =
        mosaic(with({"--out", (dir / "sky.fts.gz").string(), "--parts", "3", "--part",
                     std::to_string(k), "--scratch", scratch.string()}),
               maps);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  EXPECT_EQ(names_in(scratch), (std::vector<std::string>{"part_1_of_3", "part_2_of_3", "part_3_of_3"}));
  EXPECT_TRUE(names_in(dir).empty());  // a part writes nothing beside --out
  const test::ProgramResult merged = mosaic(
      with({"--out", (dir / "sky.fts.gz").string(), "--parts", "3", "--merge", "--scratch",
            scratch.string()}),
      all_maps());
  ASSERT_EQ(merged.status, 0) << merged.out;
  const Made got = made_in(dir);
  EXPECT_TRUE(got.mosaic == want.mosaic);
  EXPECT_EQ(got.sidecar, want.sidecar);
  EXPECT_TRUE(got.healpix == want.healpix);
  EXPECT_TRUE(names_in(scratch).empty()) << joined(names_in(scratch));
  unsetenv("ZELK_THREADS");
}

TEST_F(ZelkMosaic, FolderAndTimeRangeTakeTheMapsOfTheRange) {
  // Orbit 1031 (both cameras' maps) by orbit numbers and by times; the same as the two files.
  const fs::path files = fresh("range_files");
  std::vector<std::string> orbit_1031 = {(*qorm_maps_)[1], (*qorm_maps_)[3]};
  ASSERT_EQ(mosaic({"--out", (files / "sky.fts.gz").string()}, orbit_1031).status, 0);
  std::string want = test::gunzip(files / "sky.fts.gz");
  test::mask_date_cards(want);
  const std::string folder = fs::path((*qorm_maps_)[0]).parent_path().string();
  struct Case {
    const char* why;
    std::string from, to;
  };
  const Case cases[] = {
      {"orbit numbers", "1031", "1032"},
      // Orbit 1031 starts at 04:39:57, orbit 1032 at 06:21:43.
      {"a time range", "2004_200_040000", "2004_200_060000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path dir = fresh("range_folder");
    const test::ProgramResult r = mosaic(
        {"--out", (dir / "sky.fts.gz").string(), "--folder", folder, "--from", c.from, "--to", c.to},
        {});
    ASSERT_EQ(r.status, 0) << r.out;
    std::string got = test::gunzip(dir / "sky.fts.gz");
    test::mask_date_cards(got);
    EXPECT_TRUE(got == want);
  }
}

TEST_F(ZelkMosaic, BadInputIsRefusedWithAMessageAndNothingWritten) {
  const fs::path bad = fresh("bad_inputs");
  std::ofstream(bad / "notes.fts.gz") << "not a map\n";
  std::ofstream(bad / "empty.txt") << "# nothing\n\n";
  write_hand_map(bad / "c2sky_other.fts.gz", {"", 2, "2004_202_000000.000", 8, QORM__EQU_NX,
                                               QORM__POLE_N, "skymap_low"});
  write_hand_map(bad / "c2sky_window.fts.gz", {"", 2, "2004_202_000000.000", 8, 200});
  write_hand_map(bad / "c2sky_polar.fts.gz", {"", 2, "2004_202_000000.000", 8, QORM__EQU_NX, 300});
  write_hand_map(bad / "c2sky_bad.fts.gz", {"", 2, "2004_202_000000.000", 8, QORM__EQU_NX,
                                             QORM__POLE_N, "skymap_sky", -1.0});
  // A map cut short: its headers read, the data of its first count map does not (found after
  // other maps were read). Cut in the decompressed file, ten blocks after the header of HDU 4,
  // so that the cut falls in the same place whatever the compression made of the map.
  {
    const std::string fits = test::gunzip((*qorm_maps_)[0]);
    std::size_t at = std::string::npos;
    int extensions = 0;
    for (std::size_t i = 2880; i + 9 <= fits.size(); i += 2880) {
      if (fits.compare(i, 9, "XTENSION=") == 0 && ++extensions == 4) {
        at = i;
        break;
      }
    }
    ASSERT_NE(at, std::string::npos);
    const std::string cut = fits.substr(0, at + 10 * 2880);
    gzFile g = gzopen((bad / "c2sky_cut.fts.gz").c_str(), "wb");
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(gzwrite(g, cut.data(), unsigned(cut.size())), int(cut.size()));
    ASSERT_EQ(gzclose(g), Z_OK);
  }
  fs::copy_file((*hand_maps_)[0], bad / "copy_of_first.fts.gz");
  const fs::path scratch = fresh("bad_scratch");
  // Parts of a mosaic of other maps, for the merge.
  for (int k = 1; k <= 2; ++k) {
    ASSERT_EQ(mosaic({"--parts", "2", "--part", std::to_string(k), "--scratch", scratch.string()},
                     *hand_maps_)
                  .status,
              0);
  }
  const fs::path out_dir = fresh("bad_out");
  const std::string out = (out_dir / "sky.fts.gz").string();
  const std::string first = (*hand_maps_)[0];
  struct Case {
    const char* why;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"not FITS", {"--out", out, (bad / "notes.fts.gz").string()}, "is not a FITS file"},
      {"not an orbit map", {"--out", out, first, (bad / "c2sky_other.fts.gz").string()},
       "is not an orbit map"},
      {"a sky window's map", {"--out", out, first, (bad / "c2sky_window.fts.gz").string()},
       "is a map of a sky window"},
      {"a cropped polar map", {"--out", out, first, (bad / "c2sky_polar.fts.gz").string()},
       "is not a 800 x 800"},
      {"another missing value", {"--out", out, first, (bad / "c2sky_bad.fts.gz").string()},
       "has another missing value"},
      {"a map cut short", {"--out", out, first, (bad / "c2sky_cut.fts.gz").string()},
       "cannot be read"},
      {"a map twice", {"--out", out, first, first}, "is given twice"},
      {"difference maps of one name", {"--out", out, "--difference", "1", first,
                                       (bad / "copy_of_first.fts.gz").string()},
       "share one name"},
      {"an empty list", {"--out", out, "--list", (bad / "empty.txt").string()},
       "names no orbit maps"},
      {"no maps in the range", {"--out", out, "--folder", fs::path(first).parent_path().string(),
                                "--from", "2005_001_000000",
                                "--to", "2005_002_000000"},
       "holds no orbit maps"},
      {"no input", {"--out", out}, "no orbit maps given"},
      {"an output folder that does not exist", {"--out", (out_dir / "no" / "sky.fts.gz").string(), first},
       "its folder does not exist"},
      {"an output folder that is a file", {"--out", (bad / "empty.txt" / "sky.fts.gz").string(), first},
       "cannot be written"},
      {"not a .fts.gz output", {"--out", (out_dir / "sky.fits").string(), first}, "does not end in .fts.gz"},
      {"an unknown combination", {"--out", out, "--combine", "best", first}, "is not median, mean or clipped"},
      {"a HEALPix NSIDE not a power of 2", {"--out", out, "--healpix", "3", first}, "not a power of 2"},
      {"--clip without clipped", {"--out", out, "--clip", "2", first}, "only for --combine clipped"},
      {"difference maps in parts", {"--out", out, "--difference", "2", "--parts", "2", "--part", "1",
                                    "--scratch", scratch.string(), first},
       "whole run only"},
      {"parts without a part or merge", {"--parts", "2", "--scratch", scratch.string(), first},
       "either --part K or --merge"},
      {"a merge of parts of other maps", {"--out", out, "--parts", "2", "--merge", "--scratch",
                                          scratch.string(), first},
       "was made with other maps"},
      {"a merge with a part missing", {"--out", out, "--parts", "3", "--merge", "--scratch",
                                       scratch.string(), first},
       "is missing: part 1 of 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const test::ProgramResult r = test::run_program("zelk_mosaic", c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("%zelk_mosaic-E-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_TRUE(names_in(out_dir).empty()) << joined(names_in(out_dir));
    EXPECT_EQ(names_in(bad).size(), 8u) << joined(names_in(bad));  // no scratch left behind
  }
  // The refused merges left the parts as they were.
  EXPECT_EQ(names_in(scratch), (std::vector<std::string>{"part_1_of_2", "part_2_of_2"}));
}

// What reading one map gave: its description, values and counts, or the refusal.
struct MapReading {
  bool read = false;
  OrbitMapInput map;
  std::string status, message;
  std::vector<float> values = std::vector<float>(static_cast<std::size_t>(MOSAIC__BINS));
  std::vector<std::uint8_t> counts = std::vector<std::uint8_t>(static_cast<std::size_t>(MOSAIC__BINS));
};

template <class Read>
void read_recorded(MapReading& r, Read&& read) {
  r.read = false;
  r.status.clear();
  r.message.clear();
  try {
    r.map = read();
    r.read = true;
  } catch (const MosaicError& e) {
    r.status = e.status();
    r.message = e.what();
  }
}

// The reader of the orbit maps from a file (as zelk_mosaic reads its inputs) and from the same
// bytes in memory (as the fuzz target does): the same description, the same values and counts
// bit for bit, or the same refusal, for a real map and hand-made one, and for maps broken in
// their compressed bytes, their FITS structure or their grid.
TEST_F(ZelkMosaic, AMapReadsAlikeFromItsFileAndFromMemory) {
  const fs::path dir = fresh("file_and_memory");
  const std::string real = read_file((*qorm_maps_)[0]);
  std::string flipped = real;
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x55);
  const std::string fits = test::gunzip((*qorm_maps_)[0]);
  std::string cut_fits;
  for (std::size_t i = 2880, extensions = 0; i + 9 <= fits.size(); i += 2880) {
    if (fits.compare(i, 9, "XTENSION=") == 0 && ++extensions == 4) {
      cut_fits = fits.substr(0, i + 10 * 2880);
      break;
    }
  }
  ASSERT_FALSE(cut_fits.empty());
  write_hand_map(dir / "window.fts.gz", {"", 2, "2004_202_000000.000", 8, 200});
  // An axis no long holds (a fuzzer's finding: the message converted it to one).
  std::string wide = fits;
  const std::size_t naxis1 = wide.find("NAXIS1  =");
  ASSERT_NE(naxis1, std::string::npos);
  wide.replace(naxis1 + 10, 20, "           3.667E+51");
  struct Case {
    const char* why;
    std::string bytes;  // empty: the file is already there
    const char* name;
    const char* says;   // empty: the map is read
  };
  const Case cases[] = {
      {"a map made by zelk_qorm", real, "real.fts.gz", ""},
      {"a hand-made map (missing bins, NaN)", read_file((*hand_maps_)[0]), "hand.fts.gz", ""},
      {"the real map decompressed", fits, "plain.fts", ""},
      {"compressed bytes cut short", real.substr(0, real.size() / 2), "half.fts.gz",
       "compressed data damaged or cut short"},
      {"a compressed byte changed", flipped, "flipped.fts.gz",
       "compressed data damaged or cut short"},
      {"the FITS file cut in its north count map", cut_fits, "cut.fts", "HDU 5 cannot be read"},
      {"not FITS", "not a map\n", "notes.fts.gz", "is not a FITS file"},
      {"a sky window's map", "", "window.fts.gz", "is a map of a sky window"},
      {"an axis beyond 64 bits", wide, "wide.fts", "(equatorial map 3.667e+51 x 1200, not 3600 x 1200)"},
  };
  InflatedMap work(MOSAIC__MAP_BYTES);
  MapReading from_file, from_memory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = (dir / c.name).string();
    if (!c.bytes.empty()) std::ofstream(path, std::ios::binary) << c.bytes;
    const std::string bytes = read_file(path);
    read_recorded(from_file, [&] {
      const OrbitMapInput m = describe_orbit_map(path);
      read_orbit_map(m, work, from_file.values.data(), from_file.counts.data());
      return m;
    });
    read_recorded(from_memory, [&] {
      return read_orbit_map_memory(
          path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
          ORBIT_MAP_LAYOUT, work, from_memory.values.data(), from_memory.counts.data());
    });
    EXPECT_EQ(from_file.read, *c.says == '\0') << from_file.message;
    EXPECT_EQ(from_memory.read, from_file.read) << from_memory.message;
    EXPECT_EQ(from_memory.status, from_file.status);
    EXPECT_EQ(from_memory.message, from_file.message);
    EXPECT_NE(from_file.message.find(c.says), std::string::npos) << from_file.message;
    if (!from_file.read || !from_memory.read) continue;
    EXPECT_EQ(from_memory.map.path, from_file.map.path);
    EXPECT_EQ(from_memory.map.name, from_file.map.name);
    EXPECT_EQ(from_memory.map.time_text, from_file.map.time_text);
    EXPECT_EQ(from_memory.map.camera, from_file.map.camera);
    EXPECT_EQ(from_memory.map.mode, from_file.map.mode);
    EXPECT_EQ(from_memory.map.orbit, from_file.map.orbit);
    EXPECT_EQ(from_memory.map.bad_value, from_file.map.bad_value);
    EXPECT_EQ(std::memcmp(from_memory.values.data(), from_file.values.data(),
                          4 * std::size_t(MOSAIC__BINS)), 0);
    EXPECT_EQ(from_memory.counts, from_file.counts);
    // The map holds values where its counts say so.
    EXPECT_GT(std::count_if(from_file.counts.begin(), from_file.counts.end(),
                            [](std::uint8_t k) { return k > 0; }), 0);
  }
}

TEST_F(ZelkMosaic, VersionAndHelp) {
  const test::ProgramResult v = test::run_program("zelk_mosaic", {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("zelk_mosaic ", 0), 0u) << v.out;
  const test::ProgramResult h = test::run_program("zelk_mosaic", {"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("--parts N --merge --scratch DIR"), std::string::npos) << h.out;
}

}  // namespace
}  // namespace zelk
