// zelk_campaign mosaic on a small campaign of cameras 2 and 3 (two orbits, a short stretch of
// each at a coarse cadence), three of its four tasks run: the parts and merge it runs here, and
// the Slurm scripts it writes (run by bash, as a Slurm node would, with a stand-in sbatch for the
// submission), must give the bytes of one zelk_mosaic run on the done tasks' maps, DATE aside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "campaign/campaign_helpers.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::run_program;

class CampaignMosaic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = test::fresh_dir("mosaic");
    test::write_sim_db(root_ / "db", {"camera=2,3", "mode=2", "orbits=2", "cadence=60",
                                      "fraction=0.3,0.34", "seed=5"});
    setenv("ZELK_THREADS", "1", 1);
    list_ = test::plan_test_campaign(root_, "camp", "2,3", 1030, 1031);
    // Tasks 1-3 (camera 2 orbits 1030 and 1031, camera 3 orbit 1030); task 4 stays not run.
    const ProgramResult r = run_program("zelk_campaign", {"run", list_, "--jobs", "2", "--tasks",
                                                          "1,2,3"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& e : fs::directory_iterator(root_ / "camp" / "maps")) {
      if (e.path().string().ends_with(".fts.gz")) done_maps_.push_back(e.path().string());
    }
    std::sort(done_maps_.begin(), done_maps_.end());
    // The fourth task never ran: its map is not there.
    ASSERT_EQ(done_maps_.size(), 3u);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  // One zelk_mosaic run on the done maps (given in reverse name order: zelk_mosaic orders them
  // itself), with `options`, into `out`; returns its bytes, decompressed, DATE blanked.
  static std::string whole_run(const fs::path& out, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--out", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), done_maps_.rbegin(), done_maps_.rend());
    const ProgramResult r = run_program("zelk_mosaic", args);
    EXPECT_EQ(r.status, 0) << r.out;
    return test::without_date(test::gunzip(out));
  }

  // The names in a folder.
  static std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  static fs::path root_;
  static std::string list_;
  static std::vector<std::string> done_maps_;
};
fs::path CampaignMosaic::root_;
std::string CampaignMosaic::list_;
std::vector<std::string> CampaignMosaic::done_maps_;

// Parts run here (fewer jobs than parts, so a job takes a second part; one part alone; as many
// parts as jobs) give the bytes of one whole run, and the HEALPix map too; the scratch folder is
// gone afterwards and the count of maps is said.
TEST_F(CampaignMosaic, PartsAndMergeEqualOneRun) {
  const fs::path dir = root_ / "local";
  fs::create_directories(dir);
  const std::set<std::string> campaign_before = names_in(root_ / "camp");
  struct Case {
    const char* why;
    std::vector<std::string> options;  // zelk_mosaic options, given to both
    std::string parts, jobs;
  } cases[] = {
      {"three parts, two at once, clipped, HEALPix",
       {"--combine", "clipped", "--clip", "2.5", "--healpix", "8"}, "3", "2"},
      {"one part, the default combination", {}, "1", "1"},
      {"two parts at once, mean", {"--combine", "mean"}, "2", "2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The same file name in two folders: the header names the file.
    const fs::path whole_dir = dir / ("whole" + std::to_string(++n));
    const fs::path parted_dir = dir / ("parted" + std::to_string(n));
    fs::create_directories(whole_dir);
    fs::create_directories(parted_dir);
    const fs::path whole = whole_dir / "sky.fts.gz", parted = parted_dir / "sky.fts.gz";
    const std::string expected = whole_run(whole, c.options);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> args = {"mosaic", list_, "--out", parted.string(), "--parts",
                                     c.parts, "--jobs", c.jobs};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = run_program("zelk_campaign", args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("maps 3 from 3 done tasks of 4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mosaic " + parted.string() + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(test::without_date(test::gunzip(parted)) == expected) << "mosaic bytes differ";
    EXPECT_EQ(test::read_file(parted_dir / "sky.json"), test::read_file(whole_dir / "sky.json"));
    if (std::find(c.options.begin(), c.options.end(), "--healpix") != c.options.end()) {
      const fs::path hp_whole = whole_dir / "sky.healpix.fits";
      const fs::path hp_parted = parted_dir / "sky.healpix.fits";
      ASSERT_TRUE(fs::exists(hp_parted)) << r.out;
      EXPECT_TRUE(test::without_date(test::read_file(hp_parted)) ==
                  test::without_date(test::read_file(hp_whole)))
          << "HEALPix bytes differ";
    }
    EXPECT_EQ(names_in(root_ / "camp"), campaign_before) << "scratch folder left behind";
  }
}

// Bad input: a message, exit status 2, and nothing written (no mosaic, no scratch folder, no
// script).
TEST_F(CampaignMosaic, BadInputWritesNothing) {
  const fs::path dir = root_ / "bad";
  fs::create_directories(dir / "a_folder.fts.gz");
  std::ofstream(dir / "a_file") << "x";
  const std::string unrun = test::plan_test_campaign(root_, "unrun", "2", 1030, 1030);
  fs::create_directories(dir / "read_only");
  chmod((dir / "read_only").c_str(), 0555);
  const bool read_only_holds = access((dir / "read_only").c_str(), W_OK) != 0;  // not as root
  const std::string out = (dir / "m.fts.gz").string();
  struct Case {
    const char* why;
    std::vector<std::string> args;
    bool applies;
  } cases[] = {
      {"no done task", {"mosaic", unrun, "--out", out}, true},
      {"no done task, Slurm", {"mosaic", unrun, "--out", out, "--slurm"}, true},
      {"folder of --out missing", {"mosaic", list_, "--out", (dir / "no/m.fts.gz").string()}, true},
      {"folder of --out is a file", {"mosaic", list_, "--out", (dir / "a_file/m.fts.gz").string()},
       true},
      {"--out is a folder", {"mosaic", list_, "--out", (dir / "a_folder.fts.gz").string()}, true},
      {"--out not writable", {"mosaic", list_, "--out", (dir / "read_only/m.fts.gz").string()},
       read_only_holds},
      {"--out not .fts.gz", {"mosaic", list_, "--out", (dir / "m.fits").string()}, true},
      {"no --out", {"mosaic", list_}, true},
      {"unknown combination", {"mosaic", list_, "--out", out, "--combine", "mode"}, true},
      {"clip not a number", {"mosaic", list_, "--out", out, "--combine", "clipped", "--clip",
                             "-1"}, true},
      {"NSIDE not a power of 2", {"mosaic", list_, "--out", out, "--healpix", "12"}, true},
      {"NSIDE above 2048", {"mosaic", list_, "--out", out, "--healpix", "4096"}, true},
      {"no part", {"mosaic", list_, "--out", out, "--parts", "0"}, true},
      {"too many parts", {"mosaic", list_, "--out", out, "--parts", "100000"}, true},
      {"jobs and Slurm", {"mosaic", list_, "--out", out, "--slurm", "--jobs", "2"}, true},
      {"submit without Slurm", {"mosaic", list_, "--out", out, "--submit"}, true},
      {"partition without Slurm", {"mosaic", list_, "--out", out, "--partition", "p"}, true},
      {"line feed in the partition",
       {"mosaic", list_, "--out", out, "--slurm", "--partition", "p\nhostname"}, true},
      {"missing list", {"mosaic", (dir / "absent.txt").string(), "--out", out}, true},
  };
  const std::set<std::string> camp_before = names_in(root_ / "camp");
  const std::set<std::string> unrun_before = names_in(root_ / "unrun");
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.why);
    const ProgramResult r = test::run_with_stderr("zelk_campaign", c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("%zelk_campaign-E-"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(names_in(root_ / "camp"), camp_before);
    EXPECT_EQ(names_in(root_ / "unrun"), unrun_before);
  }
  chmod((dir / "read_only").c_str(), 0755);
}

// The Slurm scripts, run by bash as the nodes would (each array element with its
// SLURM_ARRAY_TASK_ID, then the merge), give the bytes of one whole run, for a mosaic whose name
// holds a blank, quotes, "#", "%" and "$"; the merge removes the scratch folder. The submission
// (a stand-in sbatch that notes its arguments) sends the array, then the merge after it.
TEST_F(CampaignMosaic, SlurmScriptsMakeTheSameMosaic) {
  const fs::path dir = root_ / "slurm";
  const fs::path odd = dir / "odd $HOME #1 100%'\"";
  fs::create_directories(odd);
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  {
    std::ofstream f(bin / "sbatch");
    // Prints 700 for the first submission, 701 for the second.
    const std::string calls = "\"" + (dir / "calls").string() + "\"";  // a plain path
    f << "#!/bin/bash\nn=0\n[ -f " << calls << " ] && n=$(wc -l < " << calls << ")\n"
      << "printf '%s\\n' \"$*\" >> " << calls << "\necho $((700 + n))\n";
  }
  fs::permissions(bin / "sbatch", fs::perms::owner_all);
  const std::string path_before = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + path_before).c_str(), 1);

  const fs::path mosaic = odd / "sky 'all'.fts.gz";
  fs::create_directories(dir / "whole");
  const std::string expected = whole_run(dir / "whole" / mosaic.filename(), {"--healpix", "4"});
  const ProgramResult r = run_program("zelk_campaign", {"mosaic", list_, "--out", mosaic.string(),
                                                        "--healpix", "4", "--parts", "3",
                                                        "--slurm", "--submit", "--partition",
                                                        "a b#c", "--mem", "900"});
  setenv("PATH", path_before.c_str(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string array = list_ + ".mosaic.sbatch", merge = list_ + ".mosaic_merge.sbatch";
  EXPECT_NE(r.out.find("script " + array + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("merge_script " + merge + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("job 700\nmerge_job 701\n"), std::string::npos) << r.out;
  const std::vector<std::string> calls = test::lines_of(test::read_file(dir / "calls"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "--parsable " + array);
  EXPECT_EQ(calls[1], "--parsable --dependency=afterok:700 " + merge);
  const std::string array_text = test::read_file(array);
  for (const char* line : {"#SBATCH --array=1-3\n", "#SBATCH --mem=900M\n",
                           "#SBATCH --partition=\"a b#c\"\n"}) {
    EXPECT_NE(array_text.find(line), std::string::npos) << line << "\n" << array_text;
  }
  EXPECT_FALSE(fs::exists(mosaic)) << "written before the jobs ran";

  // The nodes' work, here.
  const std::string scratch = [&] {
    for (const auto& l : test::lines_of(r.out)) {
      if (l.rfind("scratch ", 0) == 0) return l.substr(8);
    }
    return std::string();
  }();
  ASSERT_TRUE(fs::is_directory(scratch)) << r.out;
  for (int k = 1; k <= 3; ++k) {
    setenv("SLURM_ARRAY_TASK_ID", std::to_string(k).c_str(), 1);
    const ProgramResult e = test::run_with_stderr("/bin/bash", {array});
    EXPECT_EQ(e.status, 0) << "element " << k << ": " << e.out;
  }
  unsetenv("SLURM_ARRAY_TASK_ID");
  const ProgramResult m = test::run_with_stderr("/bin/bash", {merge});
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_TRUE(test::without_date(test::gunzip(mosaic)) == expected) << "mosaic bytes differ";
  EXPECT_TRUE(test::without_date(test::read_file(odd / "sky 'all'.healpix.fits")) ==
              test::without_date(test::read_file(dir / "whole" / "sky 'all'.healpix.fits")))
      << "HEALPix bytes differ";
  EXPECT_FALSE(fs::exists(scratch)) << "the merge left its scratch folder";
}

}  // namespace
}  // namespace zelk
