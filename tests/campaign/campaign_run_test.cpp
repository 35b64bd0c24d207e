// zelk_campaign as its users run it, on a small synthetic database of cameras 2 and 3 (two
// orbits, a short stretch of each at a coarse cadence), with camera 3's calibration pattern
// damaged so that its tasks fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "campaign/campaign_helpers.h"
#include "campaign/campaign_manifest.h"
#include "campaign/campaign_tasks.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::run_program;

class CampaignRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = test::fresh_dir("run");
    test::write_sim_db(root_ / "db", {"camera=2,3", "mode=2", "orbits=2", "cadence=60",
                                      "fraction=0.3,0.34", "seed=7"});
    // Set in this process's own environment, so the programs spawned below with environ inherit
    // it.
    setenv("ZELK_THREADS", "1", 1);
    // ZELKDB has to be set by now, because the path is built straight from the pointer that getenv
    // returns.
    cal3_ = fs::path(std::getenv("ZELKDB")) / "cal" / "c3cal_2004_199_000000.fts.gz";
    // The good copy has to be taken before the truncation below; the retry test copies it back to
    // make camera 3's tasks succeed.
    fs::copy_file(cal3_, root_ / "c3cal.good");
    // The temporary stream closes at the end of the statement, so the damaged text is on disk
    // before a program can read it.
    std::ofstream(cal3_, std::ios::trunc) << "damaged";
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static ProgramResult campaign(const std::vector<std::string>& args) {
    return run_program("zelk_campaign", args);
  }
  // Plans cameras over orbits first..last into a new destination and campaign folder.
  static std::string plan(const std::string& tag, const std::string& cameras, int first,
                          int last) {
    return test::plan_test_campaign(root_, tag, cameras, first, last);
  }

  static fs::path root_;
  static fs::path cal3_;
};
fs::path CampaignRun::root_;
fs::path CampaignRun::cal3_;

// Bad input stops with a message and exit status 2, and writes nothing.
TEST_F(CampaignRun, BadInputWritesNothing) {
  const fs::path d = root_ / "bad";
  fs::create_directories(d / "maps");
  // This file exists but is no task list, so run and slurm have to reject it by its content and
  // not because it cannot be opened.
  std::ofstream(d / "not_a_list.txt") << "SIMPLE  =                    T\n";
  const std::string dest = (d / "maps").string();
  const std::string out = (d / "out.txt").string();
  struct Case {
    const char* why;
    std::vector<std::string> args;
  } cases[] = {
      {"unknown camera", {"plan", "--camera", "4", "--start", "1030", "--stop", "1031",
                          "--destination", dest, "--out", out}},
      {"empty range", {"plan", "--camera", "2", "--start", "1030", "--stop", "1030",
                       "--destination", dest, "--out", out}},
      {"reversed range", {"plan", "--camera", "2", "--start", "1031", "--stop", "1029",
                          "--destination", dest, "--out", out}},
      {"missing destination", {"plan", "--camera", "2", "--start", "1030", "--stop", "1031",
                               "--destination", (d / "nowhere").string(), "--out", out}},
      {"option the campaign sets", {"plan", "--camera", "2", "--start", "1030", "--stop",
                                    "1031", "--destination", dest, "--out", out, "--",
                                    "-onesky"}},
      {"run of a text that is not a list", {"run", (d / "not_a_list.txt").string()}},
      {"status of a missing list", {"status", (d / "absent.txt").string()}},
      {"slurm of a text that is not a list", {"slurm", (d / "not_a_list.txt").string()}},
      {"unknown command", {"plot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ProgramResult r = campaign(c.args);
    // Status 2 means the request itself was refused; a campaign that ran but had failing tasks
    // ends with 1 instead.
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("%zelk_campaign-E-"), std::string::npos) << r.out;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(d)) left.push_back(e.path().filename().string());
  // directory_iterator gives no particular order, so the names are sorted before the comparison. A
  // stray out.txt, log folder or manifest would show up here as an extra name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"maps", "not_a_list.txt"}));
  EXPECT_TRUE(fs::is_empty(d / "maps"));

  // A list whose destination has gone away.
  const std::string list = plan("gone", "2", 1030, 1030);
  // The list is planned while the folder exists and is therefore valid, which leaves the check
  // made by run itself to notice the loss.
  fs::remove_all(root_ / "gone" / "maps");
  const ProgramResult r = campaign({"run", list});
  EXPECT_EQ(r.status, 2) << r.out;
  // No manifest means that run stopped before it recorded any task.
  EXPECT_FALSE(fs::exists(root_ / "gone" / CAMPAIGN__MANIFEST));
}

// run --jobs 2 over cameras 2 and 3: camera 2's maps equal the maps of zelk_qorm run by hand
// (DATE aside); camera 3's tasks fail with their message and the others still finish; status
// lists them, plan --missing lists exactly them, and the retry list re-runs only them.
TEST_F(CampaignRun, ParallelRunFailuresStatusMissingAndRetry) {
  const std::string list = plan("main", "2,3", 1030, 1031);
  const TaskList tasks = read_task_list(list);
  ASSERT_EQ(tasks.tasks.size(), 4u);

  const ProgramResult run = campaign({"run", list, "--jobs", "2"});
  EXPECT_EQ(run.status, 1) << run.out;  // some tasks failed

  const fs::path folder = root_ / "main";
  auto last = last_records(read_manifest(folder.string()));
  ASSERT_EQ(last.size(), 4u);
  for (const auto& t : tasks.tasks) {
    SCOPED_TRACE(t.key());
    const ManifestRecord& r = last.at(t.key());
    EXPECT_TRUE(fs::exists(folder / "logs" / (t.key() + ".1.log.gz")));
    if (t.camera == 2) {
      EXPECT_EQ(r.get("status"), "done");
      EXPECT_EQ(r.get("exit"), "1");
      EXPECT_EQ(r.get("message"), "%zelk_qorm-S-Stop, All done (new skymap)");
      EXPECT_EQ(r.get("maps"), t.maps[0]);
      EXPECT_NE(r.get("frames").find('/'), std::string::npos);
      EXPECT_GT(std::stod(r.get("peak_mb")), 100.0);
      EXPECT_FALSE(r.get("cpu_s").empty());
      EXPECT_FALSE(r.get("host").empty());
    } else {
      EXPECT_EQ(r.get("status"), "failed");
      EXPECT_EQ(r.get("exit"), "2");
      EXPECT_NE(r.get("message").find("-E-"), std::string::npos) << r.get("message");
      EXPECT_TRUE(r.get("maps").empty());
    }
  }

  // The same tasks one by one with zelk_qorm.
  const fs::path by_hand = root_ / "main" / "by_hand";
  fs::create_directories(by_hand);
  for (const auto& t : tasks.tasks) {
    if (t.camera != 2) continue;
    const ProgramResult q = run_program(
        "zelk_qorm", {"-camera=2", "-start_time=" + std::to_string(t.first),
                      "-destination=" + by_hand.string(), "-mode=2", "-silent=2"});
    ASSERT_EQ(q.status, 1) << q.out;
    const std::string a = test::gunzip(fs::path(tasks.destination) / t.maps[0]);
    const std::string b = test::gunzip(by_hand / t.maps[0]);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(test::without_date(a) == test::without_date(b)) << t.maps[0];
  }

  const ProgramResult status = campaign({"status", list, "--retry", (folder / "retry.txt").string()});
  EXPECT_EQ(status.status, 1) << status.out;
  EXPECT_NE(status.out.find("tasks 4 done 2 empty 0 failed 2 running 0 killed 0 stale 0 missing 0 "
                            "not_run 0"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("failed task 3 camera 3 orbits 1030-1030: exit 2: "), std::string::npos);
  EXPECT_NE(status.out.find("failed task 4 camera 3 orbits 1031-1031: exit 2: "), std::string::npos);

  const ProgramResult missing = campaign(
      {"plan", "--camera", "2,3", "--start", "1030", "--stop", "1032", "--destination",
       tasks.destination, "--out", (folder / "missing.txt").string(), "--missing", "--",
       "-mode=2", "-silent=2"});
  ASSERT_EQ(missing.status, 0) << missing.out;
  const TaskList m = read_task_list((folder / "missing.txt").string());
  const TaskList retry = read_task_list((folder / "retry.txt").string());
  ASSERT_EQ(m.tasks.size(), 2u);
  ASSERT_EQ(retry.tasks.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.tasks[i].key(), "c3_" + std::to_string(1030 + i) + "_" + std::to_string(1030 + i));
    EXPECT_EQ(retry.tasks[i].key(), m.tasks[i].key());
  }
  EXPECT_EQ(retry.options, tasks.options);

  // Repaired calibration: the retry runs camera 3 only.
  fs::copy_file(root_ / "c3cal.good", cal3_, fs::copy_options::overwrite_existing);
  const ProgramResult again = campaign({"run", (folder / "retry.txt").string(), "--jobs", "2"});
  EXPECT_EQ(again.status, 0) << again.out;
  std::map<std::string, int> runs;
  for (const auto& r : read_manifest(folder.string())) {
    if (!r.start()) ++runs[r.get("key")];
  }
  EXPECT_EQ(runs["c2_1030_1030"], 1);
  EXPECT_EQ(runs["c2_1031_1031"], 1);
  EXPECT_EQ(runs["c3_1030_1030"], 2);
  const ProgramResult done = campaign({"status", list});
  EXPECT_EQ(done.status, 0) << done.out;
  EXPECT_NE(done.out.find("tasks 4 done 4 empty 0 failed 0"), std::string::npos) << done.out;
  std::ofstream(cal3_, std::ios::trunc) << "damaged";

  // A second run of the finished list starts nothing.
  const ProgramResult idle = campaign({"run", list});
  EXPECT_EQ(idle.status, 0) << idle.out;
  EXPECT_EQ(read_manifest(folder.string()).size(), 12u);  // six attempts, each begun and ended
}

// Killing run half-way (during its second task) and starting it again finishes the campaign:
// every task runs to completion once, the killed task's zelk_qorm dies with its runner, and
// the destination holds only whole maps.
TEST_F(CampaignRun, KilledRunResumesWithoutRepeatsOrBrokenMaps) {
  const std::string list = plan("kill", "2", 1030, 1031);
  const fs::path folder = root_ / "kill";
  std::string path = std::string(ZELK_BINARY_DIR) + "/zelk_campaign";
  std::vector<std::string> args = {path, "run", list, "--jobs", "1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Killed once the first task has ended and the second has begun.
  while (read_manifest(folder.string()).size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(read_manifest(folder.string()).size(), 3u);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const ProgramResult again = campaign({"run", list, "--jobs", "1"});
  EXPECT_EQ(again.status, 0) << again.out;
  std::vector<ManifestRecord> records;
  for (auto& r : read_manifest(folder.string())) {
    if (!r.start()) records.push_back(r);
  }
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.get("key"));
    EXPECT_EQ(r.get("exit"), "1");  // run to completion, once each
  }
  const TaskList tasks = read_task_list(list);
  std::vector<std::string> maps;
  for (const auto& e : fs::directory_iterator(tasks.destination)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.size() > 7 && name.substr(name.size() - 7) == ".fts.gz") {
      maps.push_back(name);
      EXPECT_FALSE(test::gunzip(e.path()).empty()) << name;
    }
  }
  std::sort(maps.begin(), maps.end());
  EXPECT_EQ(maps, (std::vector<std::string>{tasks.tasks[0].maps[0], tasks.tasks[1].maps[0]}));
}

// Two campaigns over the same task into one destination, run at the same time: the map that
// results is whole and equal to zelk_qorm's, whichever run renamed it last.
TEST_F(CampaignRun, OverlappingCampaignsLeaveWholeMaps) {
  const std::string a = plan("overlap_a", "2", 1031, 1031);
  fs::create_directories(root_ / "overlap_b");
  const TaskList list = read_task_list(a);
  const std::string b = (root_ / "overlap_b" / "tasks.txt").string();
  write_task_list(b, list);  // same tasks, same destination, another campaign folder
  std::string path = std::string(ZELK_BINARY_DIR) + "/zelk_campaign";
  std::vector<pid_t> pids;
  for (const std::string& l : {a, b}) {
    std::vector<std::string> args = {path, "run", l, "--jobs", "1"};
    std::vector<char*> argv;
    for (auto& w : args) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const fs::path& folder : {root_ / "overlap_a", root_ / "overlap_b"}) {
    const auto records = last_records(read_manifest(folder.string()));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->second.get("status"), "done");
  }
  const fs::path by_hand = root_ / "overlap_a" / "by_hand";
  fs::create_directories(by_hand);
  ASSERT_EQ(run_program("zelk_qorm", {"-camera=2", "-start_time=1031",
                                      "-destination=" + by_hand.string(), "-mode=2",
                                      "-silent=2"}).status, 1);
  const std::string made = test::gunzip(fs::path(list.destination) / list.tasks[0].maps[0]);
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(test::without_date(made) ==
              test::without_date(test::gunzip(by_hand / list.tasks[0].maps[0])));
}

}  // namespace
}  // namespace zelk
