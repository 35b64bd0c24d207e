// What plan takes in and hands on: the destination as zelk_qorm's scanner must be given it,
// tasks planned only where zelk_qorm's frame lister finds frames, `missing` with sidecars, and
// every bad value refused before anything is written. The database holds frames of cameras 2
// and 3 in mode 2, in orbits 1030 and 1031 only (fractions 0.3 to 0.34).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "campaign/campaign_helpers.h"
#include "campaign/campaign_plan.h"
#include "campaign/campaign_tasks.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::run_program;

TEST(QormDestinationArgument, DoublesEveryMinusAndRefusesWhatZelkQormCannotTake) {
  struct Good {
    const char* dir;
    const char* argument;
  } good[] = {
      {"/data/sky-maps", "-destination=/data/sky--maps"},
      {"/data/-lead", "-destination=/data/--lead"},
      {"/data/a--b", "-destination=/data/a----b"},
      {"/data/run-1", "-destination=/data/run--1"},  // a minus before a digit as well
      {"/data/trail-", "-destination=/data/trail--"},
      {"/data/maps.v2,b_c", "-destination=/data/maps.v2,b_c"},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(g.dir);
    EXPECT_EQ(qorm_destination_argument(g.dir), g.argument);
  }
  // 243 characters fit the keyword text with "-destination=" (256); a minus counts twice.
  const std::string longest = "/" + std::string(120, 'a') + "/" + std::string(121, 'b');
  EXPECT_EQ(qorm_destination_argument(longest).size(), 256u);

  struct Bad {
    const char* why;
    std::string dir;
  } bad[] = {
      {"empty", ""},
      {"blank", "/data/sky maps"},
      {"blank before a digit", "/data/a 1"},
      {"line feed", "/data/a\n-onesky"},
      {"wildcard", "/data/maps*"},
      {"logical name", "$TUB"},
      {"character its file names do not take", "/data/a#b"},
      {"too long", longest + "c"},
      {"too long with its minus signs doubled", "/" + std::string(120, 'a') + "/" +
                                                    std::string(120, '-')},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.why);
    EXPECT_THROW(qorm_destination_argument(b.dir), CampaignError);
  }
}

class CampaignInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = test::fresh_dir("input");
    test::write_sim_db(root_ / "db", {"camera=2,3", "mode=2", "orbits=2", "cadence=60",
                                      "fraction=0.3,0.34", "seed=5"});
    setenv("ZELK_THREADS", "1", 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  // A fresh folder of this suite.
  static fs::path folder(const std::string& tag) {
    const fs::path d = root_ / tag;
    fs::create_directories(d);
    return d;
  }
  static ProgramResult plan(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"plan"};
    all.insert(all.end(), args.begin(), args.end());
    return run_program("zelk_campaign", all);
  }
  static std::vector<std::string> keys(const TaskList& l) {
    std::vector<std::string> k;
    for (const auto& t : l.tasks) k.push_back(t.key());
    return k;
  }

  static fs::path root_;
};
fs::path CampaignInput::root_;

// Over orbits 1025-1040 only the orbits with frames of the planned mode are planned: the
// readout mode given, or the camera's default (2 for camera 2, 1 for camera 3) when none is.
TEST_F(CampaignInput, PlansOnlyTasksWhoseCameraAndModeHaveFrames) {
  const fs::path d = folder("frames");
  struct Case {
    const char* why;
    std::vector<std::string> options;
    std::vector<std::string> tasks;
    int left_out;
  } cases[] = {
      {"mode 2", {"-mode=2"}, {"c2_1030_1030", "c2_1031_1031", "c3_1030_1030", "c3_1031_1031"}, 28},
      {"default modes", {}, {"c2_1030_1030", "c2_1031_1031"}, 30},
      {"mode 1", {"-mode=1"}, {}, 32},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string out = (d / ("tasks" + std::to_string(++n) + ".txt")).string();
    std::vector<std::string> args = {"--camera", "2,3", "--start", "1025", "--stop", "1041",
                                     "--destination", d.string(), "--out", out, "--"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult r = plan(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("left_out_without_frames " + std::to_string(c.left_out) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(keys(read_task_list(out)), c.tasks);
  }

  // Orbits on days that no drive covers are not listed (zelk_qorm would stop there) rather
  // than stopping the plan: with a drive for day 200 alone, orbits 1025-1028 of day 199 and
  // the part of 1028's window in day 199 are skipped, and the same tasks are planned.
  const fs::path orqa = d / "orqa";
  fs::create_directories(orqa / "camera" / "idl" / "toolbox");
  std::ofstream(orqa / "camera" / "idl" / "toolbox" / "zelk_drives.txt")
      << "; drive  start      end\n  1  2004 200  2004 201\n";
  const std::string saved = std::getenv("ZELK_ORQA");
  setenv("ZELK_ORQA", orqa.c_str(), 1);
  const std::string out = (d / "day200.txt").string();
  const ProgramResult r = plan({"--camera", "2", "--start", "1025", "--stop", "1041",
                                "--destination", d.string(), "--out", out, "--", "-mode=2"});
  setenv("ZELK_ORQA", saved.c_str(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(keys(read_task_list(out)), (std::vector<std::string>{"c2_1030_1030", "c2_1031_1031"}));

  // The frame lister's list files are all removed.
  EXPECT_TRUE(fs::is_empty(std::getenv("TUB"))) << std::getenv("TUB");
}

// A destination with minus signs in it (one before a letter would start a keyword) is planned,
// and zelk_qorm given qorm_destination_argument writes the planned map into it.
TEST_F(CampaignInput, ZelkQormWritesIntoADestinationWithMinusSigns) {
  const fs::path d = folder("minus");
  for (const char* name : {"sky-maps", "-lead-"}) {
    SCOPED_TRACE(name);
    fs::create_directories(d / name);
    const std::string out = (d / (std::string("tasks") + name + ".txt")).string();
    const ProgramResult p = plan({"--camera", "2", "--start", "1030", "--stop", "1031",
                                  "--destination", (d / name).string(), "--out", out, "--",
                                  "-mode=2", "-silent=2"});
    ASSERT_EQ(p.status, 0) << p.out;
    const TaskList list = read_task_list(out);
    ASSERT_EQ(list.tasks.size(), 1u);
    EXPECT_EQ(list.destination, (d / name).string());
    std::vector<std::string> args = {"-camera=2", "-start_time=1030", "-stop_time=1031",
                                     qorm_destination_argument(list.destination)};
    args.insert(args.end(), list.options.begin(), list.options.end());
    const ProgramResult q = run_program("zelk_qorm", args);
    EXPECT_EQ(q.status, 1) << q.out;
    EXPECT_TRUE(fs::exists(d / name / list.tasks[0].maps[0])) << q.out;
  }
}

// With --missing a task is left out only when every map and its sidecar exist.
TEST_F(CampaignInput, MissingLeavesOutTasksWithMapsAndSidecars) {
  const fs::path d = folder("missing");
  fs::create_directories(d / "maps");
  const std::string first = (d / "first.txt").string();
  ASSERT_EQ(plan({"--camera", "2,3", "--start", "1030", "--stop", "1032", "--destination",
                  (d / "maps").string(), "--out", first, "--", "-mode=2"})
                .status,
            0);
  const TaskList all = read_task_list(first);
  ASSERT_EQ(keys(all), (std::vector<std::string>{"c2_1030_1030", "c2_1031_1031", "c3_1030_1030",
                                                  "c3_1031_1031"}));
  const auto touch = [&](const std::string& map, bool sidecar) {
    std::ofstream(d / "maps" / map) << "map";
    if (sidecar) {
      std::ofstream(d / "maps" / (map.substr(0, map.size() - 7) + ".json")) << "{}";
    }
  };
  touch(all.tasks[0].maps[0], true);   // map and sidecar: left out
  touch(all.tasks[1].maps[0], false);  // map alone: listed
  // Sidecar alone: listed.
  std::ofstream(d / "maps" / (all.tasks[2].maps[0].substr(0, 21) + ".json")) << "{}";
  const std::string out = (d / "missing.txt").string();
  const ProgramResult r = plan({"--camera", "2,3", "--start", "1030", "--stop", "1032",
                                "--destination", (d / "maps").string(), "--out", out,
                                "--missing", "--", "-mode=2"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("left_out_existing 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(keys(read_task_list(out)),
            (std::vector<std::string>{"c2_1031_1031", "c3_1030_1030", "c3_1031_1031"}));
}

// plan makes the list's folder and its parents, but only for a plan that succeeds.
TEST_F(CampaignInput, PlanMakesTheListFolder) {
  const fs::path d = folder("out");
  const fs::path out = d / "campaign" / "2004" / "tasks.txt";
  const ProgramResult r = plan({"--camera", "2", "--start", "1030", "--stop", "1031",
                                "--destination", d.string(), "--out", out.string()});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_task_list(out.string()).tasks.size(), 1u);

  std::ofstream(d / "a_file") << "x";
  const ProgramResult under_file =
      plan({"--camera", "2", "--start", "1030", "--stop", "1031", "--destination", d.string(),
            "--out", (d / "a_file" / "tasks.txt").string()});
  EXPECT_EQ(under_file.status, 2) << under_file.out;
  EXPECT_NE(under_file.out.find("cannot be made"), std::string::npos) << under_file.out;
}

// Bad values stop plan with a message and exit status 2 before anything is written: no list,
// no list folder.
TEST_F(CampaignInput, BadValuesWriteNothing) {
  const fs::path d = folder("bad");
  fs::create_directories(d / "maps");
  fs::create_directories(d / "sky maps");
  fs::create_directories(d / "a#b");
  const std::string maps = (d / "maps").string();
  const std::string out = (d / "campaign" / "tasks.txt").string();
  // The table's orbits, from the orbit list file: the first line's orbit and the line count.
  // Orbit n of the first line starts at line 1 and ends where line 2 starts: the last line
  // only ends the orbit before it.
  const std::vector<std::string> rows = test::lines_of(
      test::read_file(fs::path(std::getenv("EPHEM")) / "zelk" / "zelk_sgp4_orbits.txt"));
  ASSERT_GE(rows.size(), 2u);
  const long first_orbit = std::stol(rows[0]);
  const std::string table = std::to_string(first_orbit) + " to " +
                            std::to_string(first_orbit + long(rows.size()) - 2);
  const auto args = [&](const std::string& dest, const std::string& start,
                        const std::string& stop, std::vector<std::string> options) {
    std::vector<std::string> a = {"--camera", "2", "--start", start, "--stop", stop,
                                  "--destination", dest, "--out", out, "--"};
    a.insert(a.end(), options.begin(), options.end());
    return a;
  };
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string message;  // part of the output
  } cases[] = {
      {"line feed in an option", args(maps, "1030", "1031", {"-silent=2\n-onesky"}),
       "control character"},
      {"line feed in the destination", args(maps + "\n", "1030", "1031", {}), "control character"},
      {"line feed in the list's path",
       {"--camera", "2", "--start", "1030", "--stop", "1031", "--destination", maps, "--out",
        out + "\ntask 1 2 1 1 x"},
       "control character"},
      {"blank in the destination", args((d / "sky maps").string(), "1030", "1031", {}), "blank"},
      {"character zelk_qorm's file names do not take",
       args((d / "a#b").string(), "1030", "1031", {}), "file names take only"},
      {"two billion orbits", args(maps, "1030", "2000000000", {}), table},
      {"range before the table", args(maps, "100", "1031", {}), table},
      {"abbreviation zelk_qorm reads as -onesky", args(maps, "1030", "1031", {"-ones"}), "onesky"},
      {"a word zelk_qorm reads as its pattern file", args(maps, "1030", "1031", {"-5"}),
       "positional"},
      {"mode that does not exist", args(maps, "1030", "1031", {"-mode=7"}), "mode 7"},
      {"option zelk_qorm's scanner would cut", args(maps, "1030", "1031", {"-source=/a-b"}),
       "would be cut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult r = plan(c.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("-E-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(d / "campaign"));
  }
  EXPECT_TRUE(fs::is_empty(d / "maps"));
}

// slurm refuses a value that would end an #SBATCH line and writes no script.
TEST_F(CampaignInput, SlurmRefusesALineFeedAndWritesNoScript) {
  const fs::path d = folder("slurm");
  const std::string list = (d / "tasks.txt").string();
  ASSERT_EQ(plan({"--camera", "2", "--start", "1030", "--stop", "1031", "--destination",
                  d.string(), "--out", list})
                .status,
            0);
  for (const char* option : {"--partition", "--time", "--sbatch"}) {
    SCOPED_TRACE(option);
    const ProgramResult r =
        run_program("zelk_campaign", {"slurm", list, option, "x\necho injected"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("control character"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(list + ".sbatch"));
    EXPECT_FALSE(fs::exists(d / "logs"));
  }
}

}  // namespace
}  // namespace zelk
