/*
 * Runs the chosen tasks of a list as zelk_qorm child processes, several at once, and appends a
 * manifest record for a child when it ends. run_campaign is one loop on one thread: it fills free
 * slots from a queue, then blocks until a child ends and turns its status, log and resource usage
 * into that record. Order matters: a task's lock is taken before the check for earlier results and
 * released only after the record is written, so a runner that waited for the lock sees the other's
 * outcome. The remaining functions size the job count and build the command line, and the Slurm
 * code uses some of them too.
 */
#include "app/campaign_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "app/campaign_index.h"

extern char** environ;

namespace zelk {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string host_name() {
  char h[256] = {};
  // One byte less than the zeroed buffer, so the name stays terminated even when it is cut.
  gethostname(h, sizeof h - 1);
  return h;
}

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// The value of the first option that starts with "name=". Because "=" is part of the match,
// "-levels=3" does not answer for "-level". An absent option and one with no value both give an
// empty string.
std::string option_value(const std::vector<std::string>& options, const std::string& name) {
  for (const auto& o : options) {
    if (o.rfind(name + "=", 0) == 0) return o.substr(name.size() + 1);
  }
  return {};
}

// A task being run: its child, its lock and when it started.
struct Running {
  CampaignTask task;
  pid_t pid = -1;
  // The runner's own descriptor; it stays open until the task's record is in the manifest.
  int lock_fd = -1;
  Clock::time_point start;
  std::string log;
};

// Takes the task's lock; -1 when another process holds it and `wait` is false.
int take_lock(const std::string& folder, const CampaignTask& task, bool wait) {
  const std::string dir = folder + "/locks";
  std::error_code ec;
  // An error here is not checked, since the open below then fails and is reported.
  fs::create_directories(dir, ec);
  const std::string path = dir + "/" + task.key() + ".lock";
  // Closed on exec; the task's own child is given it back (start_child), so the lock lives as
  // long as the runner or the child.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw CampaignError(path, "lock file cannot be opened");
  int rc;
  // Retries after a signal. A lock held elsewhere ends the loop at once when not waiting, and the
  // result is -1.
  while ((rc = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  // The caller owns the descriptor. The flock lasts until the last copy of it is closed; the lock
  // file itself stays on disk and means nothing without the flock.
  return fd;
}

// A task that names no maps gives false, as otherwise it would count as finished without having
// run. A path that cannot be examined counts as missing.
bool all_maps_exist(const TaskList& list, const CampaignTask& task) {
  std::error_code ec;
  for (const auto& m : task.maps) {
    if (!fs::exists(list.destination + "/" + m, ec)) return false;
  }
  return !task.maps.empty();
}

// The fields shared by records of run and skipped tasks. The pid is the runner's, not the child's,
// and the time is when the record is made, which for a run task is after its end.
ManifestRecord base_record(const std::string& list_path, const CampaignTask& task) {
  ManifestRecord r;
  r.set("time", utc_now());
  r.set("host", host_name());
  r.set("pid", std::to_string(getpid()));
  r.set("list", fs::absolute(list_path).string());
  r.set("task", std::to_string(task.index));
  r.set("key", task.key());
  r.set("camera", std::to_string(task.camera));
  r.set("first", std::to_string(task.first));
  r.set("last", std::to_string(task.last));
  return r;
}

// Whether the task is finished: a success in the manifest or every map on disk. Records the
// second case (once) so the manifest says so.
bool already_done(const std::string& list_path, const std::string& folder, const TaskList& list,
                  const CampaignTask& task) {
  // Read afresh for each task while its lock is held, so that records added by other runners since
  // the start are seen.
  const auto last = last_records(read_manifest(folder));
  auto it = last.find(task.key());
  // A failed last record does not settle the matter: the maps on disk are still checked.
  if (it != last.end() && it->second.done()) return true;
  if (!all_maps_exist(list, task)) return false;
  ManifestRecord r = base_record(list_path, task);
  r.set("status", "done");
  r.set("exit", "none");
  r.set("message", "every map exists; not run");
  std::string maps;
  for (const auto& m : task.maps) maps += (maps.empty() ? "" : ",") + m;
  r.set("maps", maps);
  append_manifest(folder, r);
  return true;
}

// Starts zelk_qorm for a task; its output goes to `log`.
pid_t start_child(const std::vector<std::string>& args, const std::string& log,
                  const std::string& threads, int lock_fd) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  // The pointers refer to the strings in `copy`, which must stay alive and unchanged until the
  // exec.
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment, made before the fork (the child only calls async-signal-safe
  // functions): this one with ZELK_THREADS set when asked.
  std::vector<std::string> env_text;
  // When a thread count is given, an inherited ZELK_THREADS is dropped so that the one added below
  // is the only one; 13 is the length of the prefix compared.
  for (char** e = environ; *e != nullptr; ++e) {
    if (threads.empty() || std::strncmp(*e, "ZELK_THREADS=", 13) != 0) env_text.push_back(*e);
  }
  if (!threads.empty()) env_text.push_back("ZELK_THREADS=" + threads);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, because a push_back could move the strings.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  // Empties the stdio buffers so the child does not start with a copy of unwritten output.
  std::fflush(nullptr);
  const pid_t pid = fork();
  // The parent gets the child's pid, or -1 when the fork failed, which run_campaign turns into an
  // error.
  if (pid != 0) return pid;
  // Child: only async-signal-safe calls and exec from here on.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The death signal covers only a parent that dies after the prctl call. If it died between fork
  // and prctl, the parent pid has already changed and the child ends itself.
  if (getppid() != parent) _exit(128 + SIGTERM);
  // Truncates, so a log holds just the latest run of its task.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int in = open("/dev/null", O_RDONLY);
  // finish_record counts 127 as a failure, here and after a failed exec.
  if (out < 0 || in < 0) _exit(127);
  // Clears close-on-exec, so the lock survives into zelk_qorm.
  fcntl(lock_fd, F_SETFD, 0);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(out, STDERR_FILENO);
  execve(argv[0], argv.data(), envp.data());
  // Reached only when execve failed. Standard error is the log by now, so finish_record finds this
  // text as the task's message.
  const char msg[] = "zelk_campaign: zelk_qorm cannot be started\n";
  (void)!write(STDERR_FILENO, msg, sizeof msg - 1);
  _exit(127);
}

// Runs `args` as a plain child with its output appended to `log`; its exit status or -1.
int run_helper(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(128 + SIGTERM);
    // Appends, because the log already holds the task's own output.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  // Waits for this pid alone, so the status of a task child that ends meanwhile is left for wait4
  // in run_campaign.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The record of a finished child.
ManifestRecord finish_record(const std::string& list_path, const TaskList& list,
                             const Running& run, int wstatus, const rusage& usage,
                             const RunOptions& options) {
  ManifestRecord r = base_record(list_path, run.task);
  const bool exited = WIFEXITED(wstatus);
  const int code = exited ? WEXITSTATUS(wstatus) : -1;
  // Exit status 0 is not among the successes: it makes the task failed, just as a death by signal
  // does.
  const bool ok = exited && (code == 1 || code == 3);
  r.set("status", ok ? "done" : "failed");
  r.set("exit", exited ? std::to_string(code) : "signal " + std::to_string(WTERMSIG(wstatus)));

  // The final message line and the orbit reports ("12/15 frames between fraction ...").
  std::ifstream f(run.log);
  std::string line, message, frames;
  static const std::regex orbit_report(R"((\d+)/(\d+) frames between fraction)");
  // One pass over the log: the last line that is not blank becomes the message, and orbit reports
  // are joined in order, for example "12/15,9/10" for two orbits.
  while (std::getline(f, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) message = line;
    std::smatch m;
    if (std::regex_search(line, m, orbit_report)) {
      frames += (frames.empty() ? "" : ",") + m[1].str() + "/" + m[2].str();
    }
  }
  // After a signal the last log line may be unrelated to the end, so the signal replaces it.
  if (!exited) message = "killed by signal " + std::to_string(WTERMSIG(wstatus));
  r.set("message", message);
  r.set("frames", frames);

  std::string maps;
  std::vector<std::string> written;
  std::error_code ec;
  for (const auto& m : run.task.maps) {
    const std::string path = list.destination + "/" + m;
    // Only maps that exist after a success are listed. A run that ended with 3 and wrote nothing
    // is therefore done with an empty list.
    if (ok && fs::exists(path, ec)) {
      maps += (maps.empty() ? "" : ",") + m;
      written.push_back(path);
    }
  }
  r.set("maps", maps);
  // Counts from just before the fork to this point, including any time the ended child waited to
  // be collected.
  const double wall = std::chrono::duration<double>(Clock::now() - run.start).count();
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                     usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  r.set("wall_s", fixed(wall, 1));
  r.set("cpu_s", fixed(cpu, 1));
  // Linux gives ru_maxrss in KiB, so 563200 becomes "550".
  r.set("peak_mb", fixed(usage.ru_maxrss / 1024.0, 0));

  // Comes after the log was read, so the helper's output in the same log cannot become the
  // message. The runner waits for each helper and starts no new task meanwhile; helper failures
  // are recorded but leave the task done.
  if (options.quicklook && ok) {
    const std::string tool = program_directory() + "/zelk_tool";
    int failures = 0;
    for (const auto& path : written) {
      if (run_helper({tool, "quicklook", path}, run.log) != 0) ++failures;
    }
    r.set("quicklook", failures == 0 ? "ok" : std::to_string(failures) + " failed");
  }
  return r;
}

// Rounds to whole seconds and prints hours, minutes and seconds: 3725.6 becomes 3726, shown as
// "1:02:06".
std::string clock_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char b[32];
  std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  return b;
}

}  // namespace

double estimated_task_memory_gb(const std::vector<std::string>& options) {
  const std::string mode = option_value(options, "-mode");
  const std::string level = option_value(options, "-level");
  // The values are compared as text; when neither option is in the list, the smaller figure
  // applies.
  if (mode == "0" || level == "4" || level == "5") return 2.5;
  return 1.0;
}

int default_jobs(double per_task_gb) {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 1) cores = 1;
  std::ifstream f("/proc/meminfo");
  // Stays 0 when the file or the entry cannot be read; then the core count alone decides.
  double available_kb = 0.0;
  for (std::string name; f >> name;) {
    double value = 0.0;
    std::string unit;
    f >> value >> unit;
    if (name == "MemAvailable:") available_kb = value;
  }
  long jobs = cores;
  if (available_kb > 0.0 && per_task_gb > 0.0) {
    // Rounds down: with 16 cores, 8388608 kB available and 2.5 GB per task, 8388608 / 2621440 =
    // 3.2 gives 3 jobs.
    jobs = std::min<long>(jobs, static_cast<long>(available_kb / (per_task_gb * 1024 * 1024)));
  }
  return static_cast<int>(std::max<long>(jobs, 1));
}

std::string program_directory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Without the link the current directory stands in, and the programs are looked for there.
  return ec ? std::string(".") : self.parent_path().string();
}

// The task's last orbit is inclusive but the stop time is one past it: orbits 1030 to 1031 give
// -start_time=1030 and -stop_time=1032. The sum is made in 64 bits so that the largest 32-bit
// orbit does not overflow.
std::vector<std::string> task_arguments(const TaskList& list, const CampaignTask& task,
                                        bool force) {
  std::vector<std::string> args = {program_directory() + "/zelk_qorm",
                                   "-camera=" + std::to_string(task.camera),
                                   "-start_time=" + std::to_string(task.first),
                                   "-stop_time=" + std::to_string(std::int64_t(task.last) + 1),
                                   "-destination=" + list.destination};
  for (const auto& o : list.options) args.push_back(o);
  if (force) args.push_back("-overwrite");
  return args;
}

int run_campaign(const std::string& list_path, const TaskList& list,
                 const std::vector<int>& indexes, const RunOptions& options) {
  const std::string folder = campaign_folder(list_path);
  std::error_code ec;
  if (!fs::is_directory(list.destination, ec)) {
    throw CampaignError(list.destination, "destination does not exist");
  }
  fs::create_directories(folder + "/logs", ec);
  if (ec) throw CampaignError(folder + "/logs", "log folder cannot be made");

  std::deque<CampaignTask> queue;
  for (const auto& t : list.tasks) {
    // Walking the list rather than the indexes keeps list order and queues a task once even if its
    // index is given twice.
    if (indexes.empty() || std::find(indexes.begin(), indexes.end(), t.index) != indexes.end()) {
      queue.push_back(t);
    }
  }
  // Checked before anything starts, so one bad index stops the whole run.
  for (int i : indexes) {
    if (i < 1 || i > static_cast<int>(list.tasks.size())) {
      throw CampaignError(std::to_string(i), "no such task in " + list_path);
    }
  }
  const int jobs = options.jobs > 0
                       ? options.jobs
                       : default_jobs(options.mem_per_task_gb > 0
                                          ? options.mem_per_task_gb
                                          : estimated_task_memory_gb(list.options));
  std::string threads = options.threads;
  // Parallel tasks get one thread each, so that jobs times threads does not exceed what the job
  // count was chosen for. A single job keeps the caller's environment.
  if (threads.empty() && jobs > 1) threads = "1";

  const bool show = options.progress && isatty(STDERR_FILENO);
  const std::size_t total = queue.size();
  std::size_t done = 0, failed = 0;
  const auto t0 = Clock::now();
  double task_seconds = 0.0;  // wall time of the tasks run here, for the estimate
  std::size_t tasks_run = 0;
  auto progress = [&]() {
    if (!show) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    std::string left = "?";
    if (tasks_run > 0) {
      const double per = task_seconds / tasks_run;
      // Running tasks count as still to do. With a mean of 90 s, 10 tasks left and 4 jobs this is
      // 225 s, shown as "0:03:45". Skipped tasks lower the remainder but do not enter the mean.
      left = clock_text(per * double(total - done - failed) / jobs);
    }
    std::fprintf(stderr, "\rtasks %zu done, %zu failed, of %zu; elapsed %s, left about %s   ",
                 done, failed, total, clock_text(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
  };

  std::map<pid_t, Running> running;
  progress();
  while (!queue.empty() || !running.empty()) {
    bool started = false;
    // Start tasks while there is room; a task locked elsewhere goes to the back of the queue.
    for (std::size_t tries = queue.size(); tries > 0 && static_cast<int>(running.size()) < jobs;
         --tries) {
      CampaignTask task = queue.front();
      queue.pop_front();
      // Blocking on a lock is allowed only with no child of our own to collect and no other task
      // left to try in this pass.
      const bool only_waiting = running.empty() && tries == 1;
      const int fd = take_lock(folder, task, only_waiting);
      if (fd < 0) {
        queue.push_back(task);
        continue;
      }
      // Must follow take_lock: a task that another runner has just finished is recognised here and
      // skipped.
      if (!options.force && already_done(list_path, folder, list, task)) {
        close(fd);
        ++done;
        started = true;
        progress();
        continue;
      }
      Running r;
      r.task = task;
      r.lock_fd = fd;
      r.start = Clock::now();
      r.log = folder + "/logs/" + task.key() + ".log";
      r.pid = start_child(task_arguments(list, task, options.force), r.log, threads, fd);
      if (r.pid < 0) {
        close(fd);
        throw CampaignError(task.key(), "zelk_qorm cannot be started");
      }
      running[r.pid] = r;
      started = true;
    }
    if (running.empty()) {
      // Nothing was started although the last try waits for its lock, so flock itself failed; the
      // pause keeps the retries from spinning.
      if (!started && !queue.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    int wstatus = 0;
    rusage usage{};
    // Collects whichever child ends first, with the usage of that child alone, then the loop
    // refills the free slot.
    const pid_t pid = wait4(-1, &wstatus, 0, &usage);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw CampaignError("wait", std::strerror(errno));
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    // Copied because erasing the entry ends the life of what the iterator points to.
    Running run = it->second;
    running.erase(it);
    ManifestRecord r = finish_record(list_path, list, run, wstatus, usage, options);
    append_manifest(folder, r);
    // Only now may another runner take the task, since its result is on record.
    close(run.lock_fd);
    task_seconds += std::chrono::duration<double>(Clock::now() - run.start).count();
    ++tasks_run;
    if (r.done()) {
      ++done;
    } else {
      ++failed;
    }
    progress();
  }
  if (show) std::fprintf(stderr, "\n");
  // Written once after the loop, also when some tasks failed.
  if (options.quicklook) write_campaign_index(list_path, list);
  return static_cast<int>(failed);
}

}  // namespace zelk
