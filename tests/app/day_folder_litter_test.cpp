// Litter in a frame database, end to end on a zelk_sim database. Names in a day folder that are
// not frames of the camera (README.txt, Thumbs.db, " junk.txt", a frame under another camera's
// name, a frame name whose time cannot be read, a mode that does not exist) are named in a
// warning once per run and passed over: the map equals, byte for byte (decompressed, DATE card
// blanked), the map of the same database without them, and every other message is as it was.
// A drive root and the pattern root with a blank in their names are taken whole and give the
// same map and messages; a drive root that is not there is reported once per run.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/map_bytes.h"
#include "app/run_program.h"
#include "app/sim_fixture.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A short camera 1, mode 2 stretch of orbit 1030 (about 20 frames, all on 2004 day 200).
const std::vector<std::string> SIM_ARGS = {"camera=1", "mode=2", "orbit=1030", "cadence=16",
                                           "fraction=0.35,0.40", "blobs=0", "cosmic=1",
                                           "seed=3"};

// Environment variables set for the life of the object; the earlier values come back after it.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->set) setenv(it->name.c_str(), it->value.c_str(), 1);
      else unsetenv(it->name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Every "export NAME=value" line that zelk_sim printed.
  void set_exports(const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("export ", 0) != 0) continue;
      const std::size_t eq = line.find('=');
      set(line.substr(7, eq - 7), line.substr(eq + 1));
    }
  }

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// A zelk_sim database in a folder of its own, its environment set while the object lives.
struct SimDatabase {
  explicit SimDatabase(const std::string& tag) : root(test::make_dir("day_litter", tag)) {
    std::vector<std::string> args = {root.string()};
    args.insert(args.end(), SIM_ARGS.begin(), SIM_ARGS.end());
    const test::ProgramResult sim = test::run_program("zelk_sim", args);
    EXPECT_EQ(sim.status, 0) << sim.out;
    env.set_exports(sim.out);
  }
  ~SimDatabase() { fs::remove_all(root); }
  SimDatabase(const SimDatabase&) = delete;
  SimDatabase& operator=(const SimDatabase&) = delete;

  // The frames of the stretch (in the camera folders), in name order.
  std::vector<fs::path> frames() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("c1m2_", 0) == 0 && e.path().parent_path().filename() == "c1") {
        out.push_back(e.path());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root;
  ScopedEnvironment env;
};

struct QormRun {
  test::ProgramResult result;
  std::string map;  // the decompressed map, DATE card blanked; empty when none was written
};

// zelk_qorm over orbits 1030 and 1031 (both list day 200; only 1030 has frames) into `dest`,
// which is emptied afterwards so that the next run writes the same file name again.
QormRun run_qorm(const fs::path& dest) {
  fs::create_directories(dest);
  QormRun r;
  r.result = test::run_program("zelk_qorm", {"-start_time=1030", "-stop_time=1032", "-camera=1",
                                             "-mode=2", "-destination=" + dest.string(),
                                             "-silent=3"});
  std::vector<fs::path> maps;
  for (const auto& e : fs::directory_iterator(dest)) maps.push_back(e.path());
  EXPECT_LE(maps.size(), 1u) << "more than one file in " << dest;
  if (!maps.empty()) {
    r.map = test::gunzip(maps[0]);
    EXPECT_EQ(test::mask_date_cards(r.map), 1);
  }
  for (const fs::path& m : maps) fs::remove(m);
  return r;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// `out` without the lines that start with "%zelk_frm_get-W-" or "-zelk_frm_get-W-".
std::string without_listing_warnings(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("%zelk_frm_get-W-", 0) == 0 || line.rfind("-zelk_frm_get-W-", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

void copy_bytes(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

TEST(DayFolderLitter, NamesThatAreNotFramesLeaveTheMapAsWithoutThem) {
  const SimDatabase db("names");
  const fs::path dest = db.root / "maps";
  const QormRun intact = run_qorm(dest);
  ASSERT_EQ(intact.result.status, 1) << intact.result.out;
  ASSERT_FALSE(intact.map.empty()) << intact.result.out;
  ASSERT_EQ(count_of(intact.result.out, "zelk_frm_get"), 0u) << intact.result.out;

  const std::vector<fs::path> frames = db.frames();
  ASSERT_GE(frames.size(), 3u);
  const fs::path day = frames.front().parent_path();
  const std::string mid = frames[frames.size() / 2].filename().string();  // c1m2_2004_200_hhmmss...
  struct Litter {
    std::string name;
    const char* reason;
    bool frame_bytes;  // a copy of a real frame: read, it would change the map
  };
  const Litter litter[] = {
      {"README.txt", "skipped: not a frame of camera 1", false},
      {"Thumbs.db", "skipped: not a frame of camera 1", false},
      {" junk.txt", "skipped: not a frame of camera 1", false},
      // Among the frames: hhmm and "_1" where hhmmss belongs.
      {mid.substr(0, 18) + "_1.fts.gz", "skipped: time in name unreadable", true},
      // After the frames of the mode.
      {"c1m3" + mid.substr(4), "skipped: not a frame of camera 1", true},
      {"c2m2" + mid.substr(4), "skipped: not a frame of camera 1", true},
      {"zz notes.txt", "skipped: not a frame of camera 1", false},
  };
  for (const Litter& l : litter) {
    if (l.frame_bytes) {
      copy_bytes(frames[frames.size() / 2], day / l.name);
    } else {
      std::ofstream(day / l.name) << "not a frame\n";
    }
  }

  const QormRun littered = run_qorm(dest);
  EXPECT_EQ(littered.result.status, 1) << littered.result.out;
  for (const Litter& l : litter) {
    SCOPED_TRACE(l.name);
    // Named once, though both orbits list the day.
    EXPECT_EQ(count_of(littered.result.out,
                       "%zelk_frm_get-W-\"" + l.name + "\", " + l.reason + "\n"),
              1u)
        << littered.result.out;
  }
  EXPECT_EQ(count_of(littered.result.out, "\n-zelk_frm_get-W-"), std::size(litter));
  EXPECT_EQ(without_listing_warnings(littered.result.out), intact.result.out);
  EXPECT_TRUE(littered.map == intact.map) << "the map differs from the map without litter";
}

TEST(DayFolderLitter, BlanksInTheFrameAndPatternRootsAreTakenWhole) {
  SimDatabase db("blanks");
  const fs::path dest = db.root / "maps";
  const QormRun intact = run_qorm(dest);
  ASSERT_EQ(intact.result.status, 1) << intact.result.out;
  ASSERT_FALSE(intact.map.empty()) << intact.result.out;

  // Drive 1 of both sets and the pattern root moved under names with a blank.
  const fs::path drive = std::getenv("ZELKDB1");
  const fs::path patterns = std::getenv("ZELKDB");
  ASSERT_EQ(fs::path(std::getenv("ZELKDC1")), drive);
  const fs::path spaced_drive = drive.parent_path() / "frames 2004";
  const fs::path spaced_patterns = patterns.parent_path() / "pattern root";
  fs::rename(drive, spaced_drive);
  fs::rename(patterns, spaced_patterns);
  db.env.set("ZELKDB1", spaced_drive.string());
  db.env.set("ZELKDC1", spaced_drive.string());
  db.env.set("ZELKDB", spaced_patterns.string());

  const QormRun spaced = run_qorm(dest);
  EXPECT_EQ(spaced.result.status, 1) << spaced.result.out;
  EXPECT_EQ(spaced.result.out, intact.result.out);
  EXPECT_TRUE(spaced.map == intact.map) << "the map differs from the map of the same frames";
}

TEST(DayFolderLitter, ADriveRootThatIsNotThereIsReportedOnce) {
  SimDatabase db("unmounted");
  const fs::path missing = db.root / "not mounted";
  db.env.set("ZELKDB1", missing.string());
  const QormRun run = run_qorm(db.root / "maps");
  // Two orbits, neither with frames: all done, no map.
  EXPECT_EQ(run.result.status, 1) << run.result.out;
  EXPECT_TRUE(run.map.empty());
  EXPECT_EQ(count_of(run.result.out, "has 0 frames"), 2u) << run.result.out;
  // zelk_qorm's lines end at column 80.
  const std::string warning =
      "%zelk_frm_path-W-ZELKDB1, drive root cannot be read: No such file or directory\n";
  const std::string path_line = ("-zelk_frm_path-W-ZELKDB1, " + missing.string()).substr(0, 80);
  EXPECT_EQ(count_of(run.result.out, warning + path_line + "\n"), 1u) << run.result.out;
  EXPECT_EQ(count_of(run.result.out, "zelk_frm_path-W-"), 2u) << run.result.out;
}

}  // namespace
}  // namespace zelk
