// The states of a campaign's tasks as a mission team meets them: done with a sidecar per map,
// stale after a calibration pattern is replaced or the options change, missing when a sidecar is
// deleted, empty when the frame drive is not there at run time, running while an attempt runs,
// killed when its runner dies; with the exit statuses of status and run, the attempts' own
// logs, and the run's summary line.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "campaign/campaign_helpers.h"
#include "campaign/campaign_manifest.h"
#include "campaign/campaign_provenance.h"
#include "campaign/campaign_resources.h"
#include "campaign/campaign_tasks.h"
#include "support/json.h"
#include "support/sha256.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;

class CampaignStates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = test::fresh_dir("states");
    test::write_sim_db(root_ / "db", {"camera=2,3", "mode=2", "orbits=2", "cadence=60",
                                      "fraction=0.3,0.34", "seed=5"});
    setenv("ZELK_THREADS", "1", 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static ProgramResult campaign(const std::vector<std::string>& args) {
    return test::run_with_stderr("zelk_campaign", args);
  }
  static std::string plan(const std::string& tag, const std::string& cameras, int first,
                          int last) {
    return test::plan_test_campaign(root_, tag, cameras, first, last);
  }
  // The end records of a campaign folder.
  static std::vector<ManifestRecord> ends(const fs::path& folder) {
    std::vector<ManifestRecord> out;
    for (auto& r : read_manifest(folder.string())) {
      if (!r.start()) out.push_back(r);
    }
    return out;
  }
  static pid_t spawn_campaign(const std::vector<std::string>& args) {
    std::string path = std::string(ZELK_BINARY_DIR) + "/zelk_campaign";
    std::vector<std::string> copy = args;
    std::vector<char*> argv = {path.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }
  // Waits until `status` of the list prints `text`; false after two minutes.
  static bool wait_for_status(const std::string& list, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      if (campaign({"status", list}).out.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The first child process of `parent`, as soon as it runs the program `name`; -1 after two
  // minutes.
  static pid_t first_child(pid_t parent, const std::string& name) {
    const std::string file = "/proc/" + std::to_string(parent) + "/task/" +
                             std::to_string(parent) + "/children";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(file);
      pid_t child = 0;
      if (in >> child && child > 0) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec);
        if (!ec && exe.filename() == name) return child;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }
  // Whether `signal` waits to be delivered to process `pid` (its pending sets in
  // /proc/PID/status); false after two minutes.
  static bool signal_pending(pid_t pid, int signal) {
    const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
          if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  static fs::path root_;
};
fs::path CampaignStates::root_;

struct MapFile {
  std::string bytes;
  fs::file_time_type mtime;
};

std::map<std::string, MapFile> maps_of(const fs::path& dir) {
  std::map<std::string, MapFile> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 7 && name.substr(name.size() - 7) == ".fts.gz") {
      out[name] = {test::read_file(e.path()), fs::last_write_time(e.path())};
    }
  }
  return out;
}

std::string sha256sum(const fs::path& p) {
  const ProgramResult r = test::run_with_stderr("/usr/bin/sha256sum", {p.string()});
  return r.out.substr(0, r.out.find(' '));
}

// The calibration pattern of a camera, written again with other gzip settings: the same
// pattern, other bytes, as when a calibration file is replaced.
void rewrite_calibration(const fs::path& file) {
  const std::string plain = test::gunzip(file);
  ASSERT_FALSE(plain.empty());
  const std::string old_bytes = test::read_file(file);
  // Another compression level than the file has, so that its bytes change.
  const char* mode = old_bytes.size() > 8 && old_bytes[8] == 2 ? "wb1" : "wb9";
  gzFile out = gzopen((file.string() + ".new").c_str(), mode);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(gzwrite(out, plain.data(), unsigned(plain.size())), int(plain.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
  fs::rename(file.string() + ".new", file);
  ASSERT_NE(test::read_file(file), old_bytes);
}

// Done, stale, missing and the remaking of exactly the tasks that call for it.
TEST_F(CampaignStates, DoneStaleMissingAndRemade) {
  const std::string list = plan("life", "2,3", 1030, 1031);
  const fs::path folder = root_ / "life";
  const TaskList tasks = read_task_list(list);
  ASSERT_EQ(tasks.tasks.size(), 4u);

  ProgramResult s = campaign({"status", list});
  EXPECT_EQ(s.status, 3) << s.out;
  EXPECT_NE(s.out.find("not_run 4"), std::string::npos) << s.out;

  const ProgramResult run = campaign({"run", list, "--jobs", "2"});
  EXPECT_EQ(run.status, 0) << run.out;
  // One summary line on standard error, though it is not a terminal.
  EXPECT_NE(run.out.find("zelk_campaign run: 4 tasks: 4 done, 0 empty, 0 failed, 0 killed"),
            std::string::npos)
      << run.out;
  s = campaign({"status", list});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_NE(s.out.find("tasks 4 done 4 empty 0 failed 0 running 0 killed 0 stale 0 missing 0 "
                       "not_run 0"),
            std::string::npos)
      << s.out;

  // Every map has its sidecar: the map's own digest, the campaign task, the inputs with
  // digests that sha256sum agrees with, and the keys of the end record.
  const fs::path cal3 = fs::path(std::getenv("ZELKDB")) / "cal" / "c3cal_2004_199_000000.fts.gz";
  const auto last = last_records(read_manifest(folder.string()));
  for (const auto& t : tasks.tasks) {
    SCOPED_TRACE(t.key());
    const fs::path map = fs::path(tasks.destination) / t.maps[0];
    const Json side = read_sidecar(sidecar_path(map.string()));
    EXPECT_EQ(side["map"].as_string(), t.maps[0]);
    EXPECT_EQ(side["map_sha256"].as_string(), sha256sum(map));
    EXPECT_EQ(side["campaign"]["key"].as_string(), t.key());
    EXPECT_EQ(side["inputs_key"].as_string(), last.at(t.key()).get("inputs_key"));
    EXPECT_EQ(side["exit_status"].as_int(), 1);
    bool has_cal3 = false;
    for (const Json& f : side["inputs"].as_array()) {
      EXPECT_EQ(f["sha256"].as_string(), sha256sum(f["path"].as_string())) << f["path"].as_string();
      has_cal3 = has_cal3 || f["path"].as_string() == cal3.string();
    }
    EXPECT_EQ(has_cal3, t.camera == 3);
    EXPECT_EQ(last.at(t.key()).get("log"), t.key() + ".1.log.gz");
    EXPECT_TRUE(fs::exists(folder / "logs" / (t.key() + ".1.log.gz")));
  }

  // A replaced calibration pattern makes exactly the two camera 3 tasks stale.
  const auto before = maps_of(tasks.destination);
  rewrite_calibration(cal3);
  s = campaign({"status", list});
  EXPECT_EQ(s.status, 3) << s.out;
  EXPECT_NE(s.out.find(" stale 2 "), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("stale task 3 camera 3 orbits 1030-1030: cal changed"), std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find("stale task 4 camera 3 orbits 1031-1031: cal changed"), std::string::npos)
      << s.out;
  // Considered on the build alone, nothing is stale.
  EXPECT_EQ(campaign({"status", list, "--stale-on", "build"}).status, 0);
  EXPECT_EQ(campaign({"status", list, "--stale-on", "film"}).status, 2);

  const ProgramResult again = campaign({"run", list, "--stale", "--jobs", "2"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("4 tasks: 2 done, 0 empty, 0 failed, 0 killed, 2 not run"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(campaign({"status", list}).status, 0);
  const auto after = maps_of(tasks.destination);
  for (const auto& t : tasks.tasks) {
    SCOPED_TRACE(t.key());
    const MapFile& a = before.at(t.maps[0]);
    const MapFile& b = after.at(t.maps[0]);
    if (t.camera == 2) {
      EXPECT_TRUE(a.bytes == b.bytes);
      EXPECT_EQ(a.mtime, b.mtime);
    } else {
      EXPECT_TRUE(test::without_date(test::gunzip(fs::path(tasks.destination) / t.maps[0])) ==
                  test::without_date(test::gunzip_bytes(a.bytes)));
      const Json side = read_sidecar(sidecar_path(tasks.destination + "/" + t.maps[0]));
      EXPECT_EQ(side["campaign"]["attempt"].as_int(), 2);
    }
  }

  // Other options make every task stale (not run here).
  TaskList changed = tasks;
  changed.options.push_back("-silent=3");
  const std::string changed_list = (folder / "changed.txt").string();
  write_task_list(changed_list, changed);
  s = campaign({"status", changed_list});
  EXPECT_EQ(s.status, 3) << s.out;
  EXPECT_NE(s.out.find(" stale 4 "), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("options changed"), std::string::npos) << s.out;

  // A sidecar that is not a record, or one deleted: missing (status 1); a plain run remakes
  // that task alone.
  std::ofstream(sidecar_path(tasks.destination + "/" + tasks.tasks[1].maps[0])) << "{\"map\":";
  s = campaign({"status", list});
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_NE(s.out.find("missing task 2 camera 2 orbits 1031-1031: sidecar is not a provenance record"),
            std::string::npos)
      << s.out;
  fs::remove(sidecar_path(tasks.destination + "/" + tasks.tasks[0].maps[0]));
  s = campaign({"status", list});
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_NE(s.out.find("missing task 1 camera 2 orbits 1030-1030: sidecar"), std::string::npos)
      << s.out;
  const ProgramResult remake = campaign({"run", list});
  EXPECT_EQ(remake.status, 0) << remake.out;
  EXPECT_NE(remake.out.find("4 tasks: 2 done, 0 empty, 0 failed, 0 killed, 2 not run (2 done before)"),
            std::string::npos)
      << remake.out;
  EXPECT_EQ(campaign({"status", list}).status, 0);

  // Each attempt kept its own log; status --task lists the attempts.
  EXPECT_TRUE(fs::exists(folder / "logs" / (tasks.tasks[0].key() + ".2.log.gz")));
  s = campaign({"status", list, "--task", "1"});
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_NE(s.out.find("attempt 1 begun"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("attempt 2 ended"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("state done"), std::string::npos) << s.out;

  // A retry list may not replace the list itself; nothing is written.
  const std::string text = test::read_file(list);
  EXPECT_EQ(campaign({"status", list, "--retry", list}).status, 2);
  EXPECT_EQ(test::read_file(list), text);

  // The default number of jobs follows the cores the process may use.
  const ProgramResult pinned = test::run_with_stderr(
      "/usr/bin/taskset", {"-c", "0", std::string(ZELK_BINARY_DIR) + "/zelk_campaign", "run",
                           list});
  EXPECT_NE(pinned.out.find("; 1 jobs;"), std::string::npos) << pinned.out;
}

// A frame drive that is not there when the task runs: the task is empty, not done, and is run
// again by --retry-empty once the drive is back.
TEST_F(CampaignStates, MissingDriveMakesAnEmptyTask) {
  const std::string list = plan("nodrive", "2", 1030, 1030);
  const std::string drive = std::getenv("ZELKDB1");
  setenv("ZELKDB1", (root_ / "not_mounted").c_str(), 1);
  const ProgramResult run = campaign({"run", list});
  setenv("ZELKDB1", drive.c_str(), 1);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("1 tasks: 0 done, 1 empty"), std::string::npos) << run.out;
  ProgramResult s = campaign({"status", list});
  EXPECT_EQ(s.status, 1) << s.out;
  EXPECT_NE(s.out.find("empty task 1 camera 2 orbits 1030-1030: orbit 1030 has 0 frames"),
            std::string::npos)
      << s.out;
  // A plain run leaves it; --retry-empty runs it.
  EXPECT_NE(campaign({"run", list}).out.find("1 tasks: 0 done, 0 empty, 0 failed, 0 killed, 1 not run"),
            std::string::npos);
  const ProgramResult retry = campaign({"run", list, "--retry-empty"});
  EXPECT_EQ(retry.status, 0) << retry.out;
  EXPECT_EQ(campaign({"status", list}).status, 0);

  // --quicklook on the finished campaign makes the picture it lacks and the contact sheet.
  const TaskList tasks = read_task_list(list);
  const fs::path png = fs::path(tasks.destination) /
                       (tasks.tasks[0].maps[0].substr(0, tasks.tasks[0].maps[0].size() - 7) + ".png");
  ASSERT_FALSE(fs::exists(png));
  EXPECT_EQ(campaign({"run", list, "--quicklook"}).status, 0);
  EXPECT_TRUE(fs::exists(png));
  // The picture shows on the page of its day (the index lists the days).
  const std::string day_page = tasks.tasks[0].maps[0].substr(6, 8) + ".html";
  EXPECT_TRUE(fs::exists(root_ / "nodrive" / "index.html"));
  EXPECT_NE(test::read_file(root_ / "nodrive" / "sheet" / day_page).find(png.filename().string()),
            std::string::npos);
}

// While an attempt runs its task is running, with the runner's host and pid; a runner killed
// outright leaves the attempt killed; a runner stopped by SIGTERM stops zelk_qorm, records the
// attempt as killed and ends with status 2; a later run finishes the campaign.
TEST_F(CampaignStates, RunningKilledAndStopped) {
  const std::string list = plan("kill", "2", 1030, 1030);
  const fs::path folder = root_ / "kill";

  pid_t pid = spawn_campaign({"run", list});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_status(list, "running task 1 camera 2 orbits 1030-1030: host="));
  EXPECT_NE(campaign({"status", list}).out.find("pid=" + std::to_string(pid)), std::string::npos);
  kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // zelk_qorm dies with its runner and lets the lock go.
  ASSERT_TRUE(wait_for_status(list, "killed task 1 camera 2 orbits 1030-1030: attempt 1 begun"));
  EXPECT_EQ(campaign({"status", list}).status, 1);
  EXPECT_TRUE(ends(folder).empty());

  // The second attempt's map is held (SIGSTOP) from the moment it runs, so that it cannot end
  // before the runner is stopped, however quickly it would be made; the runner's SIGTERM reaches
  // it while it is held, and it acts on it as soon as it goes on.
  pid = spawn_campaign({"run", list});
  ASSERT_GT(pid, 0);
  const pid_t map = first_child(pid, "zelk_qorm");
  ASSERT_GT(map, 0);
  kill(map, SIGSTOP);
  ASSERT_TRUE(wait_for_status(list, "running task 1"));
  kill(pid, SIGTERM);
  ASSERT_TRUE(signal_pending(map, SIGTERM));
  kill(map, SIGCONT);
  waitpid(pid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 2);
  auto e = ends(folder);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].get("status"), "killed");
  EXPECT_EQ(e[0].get("attempt"), "2");
  EXPECT_EQ(campaign({"status", list}).status, 1);
  // Nothing that looks like a finished map or its sidecar was left.
  for (const auto& entry : fs::directory_iterator(root_ / "kill" / "maps")) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".fts.gz") || name.ends_with(".json")) << name;
  }

  const ProgramResult finish = campaign({"run", list});
  EXPECT_EQ(finish.status, 0) << finish.out;
  EXPECT_EQ(campaign({"status", list}).status, 0);
  e = ends(folder);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].get("attempt"), "3");
}

// The cores and memory this process may use, from imitations of /proc and /sys.
TEST(CampaignResources, CoresAndMemoryFromAffinityCgroupAndSlurm) {
  const test::ScratchFolder root("resources");
  auto write = [&root](const std::string& rel, const std::string& text) {
    const fs::path p = root.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  write("proc/meminfo", "MemTotal: 64000000 kB\nMemAvailable: 32000000 kB\n");
  write("proc/self/cgroup", "0::/job/step\n");
  write("sys/fs/cgroup/job/cpu.max", "400000 100000\n");   // 4 cores
  write("sys/fs/cgroup/job/step/cpu.max", "max 100000\n");  // no quota of its own
  write("sys/fs/cgroup/job/memory.max", "8589934592\n");    // 8 GB
  write("sys/fs/cgroup/job/step/memory.max", "max\n");
  const int online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  struct Case {
    const char* why;
    int affinity;
    const char* slurm;
    int cores;
  } cases[] = {
      {"the cgroup quota", 0, "", std::min(4, online)},
      {"an affinity mask narrower than the quota", 2, "", std::min(2, online)},
      {"Slurm's count of the allocation", 0, "3", std::min(3, online)},
      {"a Slurm count that is not a number", 0, "x", std::min(4, online)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const MachineShare s = machine_share(root.path().string(), c.affinity, c.slurm);
    EXPECT_EQ(s.cores, c.cores);
    EXPECT_NEAR(s.memory_gb, 8.0, 1e-9);
    EXPECT_EQ(s.memory_from, "cgroup");
  }
  // Version 1 and no limits: the machine's available memory.
  write("proc/self/cgroup", "4:memory:/a\n3:cpu,cpuacct:/a\n");
  write("sys/fs/cgroup/memory/a/memory.limit_in_bytes", "9223372036854771712\n");
  write("sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "-1\n");
  write("sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n");
  const MachineShare s = machine_share(root.path().string(), 0, "");
  EXPECT_EQ(s.cores, online);
  EXPECT_NEAR(s.memory_gb, 32000000.0 * 1024 / (1024.0 * 1024 * 1024), 1e-9);
  EXPECT_EQ(s.memory_from, "meminfo");
}

}  // namespace
}  // namespace zelk
