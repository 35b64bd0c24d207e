/*
 * Runs the tasks of a campaign list as child processes, several at once, and records each attempt
 * in the campaign's manifest. run_campaign takes a task's lock, reads its state from the manifest,
 * writes a start record and starts zelk_qorm; when a child ends, finish_attempt turns its exit
 * status and provenance record into sidecars and an end record. The lock is held from before the
 * state is read until the end record is appended, so that runners sharing a folder see each
 * other's results. A stop signal goes to the running children, which the loop still collects and
 * records before run_campaign throws.
 */
#include "campaign/campaign_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "campaign/campaign_child.h"
#include "campaign/campaign_index.h"
#include "campaign/campaign_lock.h"
#include "campaign/campaign_plan.h"
#include "campaign/campaign_resources.h"
#include "campaign/campaign_status.h"
#include "os/program_path.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The children under way, for the signal handler to stop them: a fixed table of pids (0: free).
volatile sig_atomic_t g_children[CAMPAIGN__MAX_JOBS];
// 0 means no stop was asked for; otherwise the signal's number. The loop tests it before each
// start, and finish_attempt uses it to tell a killed attempt from a failed one.
volatile sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal) {
  // The handler may interrupt any code, so it limits itself to sig_atomic_t variables and kill,
  // which are allowed in a signal handler. It takes no lock and allocates nothing.
  g_stop_signal = signal;
  for (int i = 0; i < CAMPAIGN__MAX_JOBS; ++i) {
    if (g_children[i] > 0) kill(static_cast<pid_t>(g_children[i]), SIGTERM);
  }
}

void remember_child(pid_t pid) {
  // Takes the first free slot. run_campaign refuses more than CAMPAIGN__MAX_JOBS jobs, so a slot
  // is there; without one the child would run on unseen by the handler.
  for (int i = 0; i < CAMPAIGN__MAX_JOBS; ++i) {
    if (g_children[i] == 0) {
      g_children[i] = pid;
      return;
    }
  }
}

void forget_child(pid_t pid) {
  for (int i = 0; i < CAMPAIGN__MAX_JOBS; ++i) {
    if (g_children[i] == pid) g_children[i] = 0;
  }
}

// SIGTERM and SIGINT stop the children and let the loop record them; the previous handlers
// come back when the run ends.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction a {};
    a.sa_handler = on_stop_signal;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;  // no SA_RESTART: wait4 returns to the loop
    // Cleared before the handlers are installed, so a stop of an earlier run in this process does
    // not end the new one, and a signal arriving right afterwards is kept.
    g_stop_signal = 0;
    sigaction(SIGTERM, &a, &term_);
    sigaction(SIGINT, &a, &int_);
  }
  ~StopSignals() {
    sigaction(SIGTERM, &term_, nullptr);
    sigaction(SIGINT, &int_, nullptr);
  }

 private:
  struct sigaction term_ {}, int_ {};
};

std::string host_name() {
  char h[256] = {};
  // The last byte of the zeroed buffer is never written, so a name cut to fit is still terminated.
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

std::string option_value(const std::vector<std::string>& options, const std::string& name) {
  for (const auto& o : options) {
    // The first match wins, and the "=" is part of the comparison: "-mode" finds "-mode=1" but not
    // "-model=1". An absent option and one with an empty value both return an empty text.
    if (o.rfind(name + "=", 0) == 0) return o.substr(name.size() + 1);
  }
  return {};
}

// The Slurm job of this process: "JOB_INDEX" in an array, "JOB" otherwise, "" outside Slurm.
std::string slurm_job() {
  const char* array = std::getenv("SLURM_ARRAY_JOB_ID");
  const char* index = std::getenv("SLURM_ARRAY_TASK_ID");
  if (array != nullptr && index != nullptr) return std::string(array) + "_" + index;
  const char* job = std::getenv("SLURM_JOB_ID");
  return job ? job : "";
}

// The manifest read as it grows: each refresh takes the whole lines appended since the last.
class ManifestFollower {
 public:
  explicit ManifestFollower(std::string folder) : path_(folder + "/" + CAMPAIGN__MANIFEST) {}

  void refresh() {
    std::ifstream f(path_, std::ios::binary);
    if (!f) return;
    // Reading resumes after the last complete line taken, so a long manifest is parsed once and
    // not again for each task.
    f.seekg(static_cast<std::streamoff>(offset_));
    std::string chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Text after the last newline may be a line another runner is still appending. It is left
    // alone and read again next time: from "a\nbc" the offset moves by 2, to the start of "bc".
    const std::size_t end = chunk.rfind('\n');
    if (end == std::string::npos) return;
    offset_ += end + 1;
    std::size_t pos = 0;
    // With `end` at a newline, each find up to there succeeds, so `nl` is never npos inside the
    // loop.
    while (pos <= end) {
      const std::size_t nl = chunk.find('\n', pos);
      const std::string line = chunk.substr(pos, nl - pos);
      pos = nl + 1;
      if (line.empty()) continue;
      ManifestRecord r = parse_manifest_line(line);
      // Records are kept in manifest order under their task key; a line that yields no key is
      // dropped.
      if (!r.get("key").empty()) by_key_[r.get("key")].push_back(std::move(r));
    }
  }

  const std::vector<ManifestRecord>& of(const std::string& key) const {
    // A task never attempted gets a shared empty list. The reference returned for a known key
    // points into the map, whose vector a later refresh may extend.
    static const std::vector<ManifestRecord> none;
    auto it = by_key_.find(key);
    return it == by_key_.end() ? none : it->second;
  }

 private:
  std::string path_;
  std::uintmax_t offset_ = 0;
  std::map<std::string, std::vector<ManifestRecord>> by_key_;
};

// An attempt under way: its child, its lock, its log and record.
struct Running {
  CampaignTask task;
  int attempt = 0;
  pid_t pid = -1;
  // Open from before the task's state is read until its end record is in the manifest.
  int lock_fd = -1;
  Clock::time_point start;
  std::string log;     // logs/<key>.<attempt>.log while it runs
  std::string record;  // zelk_qorm's provenance record
};

ManifestRecord base_record(const std::string& list_path, const CampaignTask& task, int attempt,
                           const char* event) {
  ManifestRecord r;
  r.set("event", event);
  r.set("time", utc_now());
  r.set("host", host_name());
  r.set("pid", std::to_string(getpid()));
  r.set("slurm", slurm_job());
  // Stored as an absolute path, so a reader working in another folder can still find the list.
  r.set("list", fs::absolute(list_path).string());
  r.set("task", std::to_string(task.index));
  r.set("key", task.key());
  r.set("attempt", std::to_string(attempt));
  return r;
}

// Runs `args` with its output appended to `log`; its exit status, or -1.
int run_helper(const std::vector<std::string>& args, const std::string& log) {
  // The helper is not entered in the child table, so the handler sends it no SIGTERM; the runner
  // waits for it to finish.
  const pid_t pid = start_campaign_child(args, environment_with({}), log, true, -1);
  if (pid < 0) return -1;
  int status = 0;
  // A stop signal interrupts the wait, since the handlers are set without SA_RESTART; without the
  // retry the helper would be left for the main loop to collect. Waiting for this pid alone leaves
  // the exit statuses of running zelk_qorm children untouched.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compresses `plain` into `plain`.gz and removes it; keeps the plain file when it cannot.
std::string compress_log(const std::string& plain) {
  const std::string gz = plain + ".gz";
  std::ifstream in(plain, std::ios::binary);
  if (!in) return plain;
  gzFile out = gzopen(gz.c_str(), "wb6");
  if (out == nullptr) return plain;
  char buffer[1 << 16];
  bool ok = true;
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last read usually falls short and sets the stream's fail state, but gcount still tells
    // how many bytes it delivered, so the tail of the log is not lost.
    const std::streamsize n = in.gcount();
    if (n > 0 && gzwrite(out, buffer, static_cast<unsigned>(n)) != n) ok = false;
  }
  // gzclose writes out what is still buffered, so a full disk may show only here. It stands first
  // so that the file is closed even after a failed write.
  ok = gzclose(out) == Z_OK && ok;
  if (!ok) {
    // The partial .gz is removed before the plain log's name is returned, so the caller's record
    // names a complete file.
    fs::remove(gz);
    return plain;
  }
  fs::remove(plain);
  return gz;
}

// The last non-blank line of a log.
std::string last_line(const std::string& log) {
  std::ifstream f(log);
  std::string line, last;
  while (std::getline(f, line)) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  return last;
}

// zelk_qorm's record of a run; null when it wrote none or it does not parse.
Json read_record(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Json();
  std::ostringstream s;
  s << f.rdbuf();
  try {
    Json v = json_parse(s.str());
    // Anything but an object becomes null, which finish_attempt checks with is_object before it
    // accepts the run.
    return v.is_object() ? v : Json();
  } catch (const std::exception&) {
    return Json();
  }
}

const std::string& text_of(const Json& v) {
  static const std::string empty;
  return v.is_string() ? v.as_string() : empty;
}

std::int64_t int_of(const Json& v) { return v.is_int() ? v.as_int() : 0; }

// Why the orbits of a task without a map have none, from the run's record: "orbit 1030 has 0
// frames", "orbit 1031: 0/40 frames used (shutter closed 38, unreadable 2)".
std::string empty_reason(const Json& record, const CampaignTask& task) {
  std::string reason;
  auto add = [&reason](const std::string& part) {
    reason += (reason.empty() ? "" : "; ") + part;
  };
  // Walks the orbits the task asked for, not those in the record, so that an orbit the run never
  // came to is named as well. Orbits with a map are passed over.
  for (std::int32_t orbit = task.first; orbit <= task.last; ++orbit) {
    const Json* entry = nullptr;
    if (record["orbits"].is_array()) {
      for (const Json& o : record["orbits"].as_array()) {
        // If the record holds an orbit twice, the later entry is used.
        if (int_of(o["orbit"]) == orbit) entry = &o;
      }
    }
    if (entry == nullptr) {
      add("orbit " + std::to_string(orbit) + " not reached");
      continue;
    }
    if (!text_of((*entry)["map"]).empty()) continue;
    const std::int64_t listed = int_of((*entry)["frames_listed"]);
    const std::int64_t used = int_of((*entry)["frames_used"]);
    if (listed == 0) {
      add("orbit " + std::to_string(orbit) + " has 0 frames");
      continue;
    }
    std::string part = "orbit " + std::to_string(orbit) + ": " + std::to_string(used) + "/" +
                       std::to_string(listed) + " frames used";
    std::string rejected;
    if ((*entry)["frames_rejected"].is_object()) {
      for (const auto& [why, n] : (*entry)["frames_rejected"].as_object()) {
        rejected += (rejected.empty() ? "" : ", ") + why + " " + std::to_string(int_of(n));
      }
    }
    if (!rejected.empty()) part += " (" + rejected + ")";
    // Frames were used and still no map came out, which the counts alone would not show.
    if (used > 0) part += ", no map written";
    add(part);
  }
  return reason;
}

// "used/listed" per orbit, in order.
std::string frame_counts(const Json& record) {
  std::string out;
  if (!record["orbits"].is_array()) return out;
  for (const Json& o : record["orbits"].as_array()) {
    // For two orbits this gives, for example, "38/40,0/12". Orbits the run did not reach have no
    // entry, so the position alone does not identify the orbit.
    out += (out.empty() ? "" : ",") + std::to_string(int_of(o["frames_used"])) + "/" +
           std::to_string(int_of(o["frames_listed"]));
  }
  return out;
}

bool any_map_exists(const TaskList& list, const CampaignTask& task) {
  std::error_code ec;
  for (const auto& m : task.maps) {
    // A path that cannot be examined counts as absent, since the error_code form does not throw.
    if (fs::exists(list.destination + "/" + m, ec)) return true;
  }
  return false;
}

std::string png_of(const std::string& map_path) {
  const std::string ext = ".fts.gz";
  // "c2sky_X.fts.gz" gives "c2sky_X.png"; a name without that ending just gets ".png" appended.
  return map_path.size() > ext.size() &&
                 map_path.compare(map_path.size() - ext.size(), ext.size(), ext) == 0
             ? map_path.substr(0, map_path.size() - ext.size()) + ".png"
             : map_path + ".png";
}

// Quick-looks of the maps given; "ok" or "N failed".
std::string make_quicklooks(const std::vector<std::string>& maps, const std::string& log) {
  const std::string tool = campaign_program("zelk_tool");
  int failures = 0;
  for (const auto& path : maps) {
    // The pictures are made one after another, and a failure is counted without giving up the
    // rest.
    if (run_helper({tool, "quicklook", path}, log) != 0) ++failures;
  }
  return failures == 0 ? "ok" : std::to_string(failures) + " failed";
}

// The end record of a finished attempt; writes the sidecars of the maps it made.
ManifestRecord finish_attempt(const std::string& list_path, const TaskList& list,
                              const Running& run, int wstatus, const rusage& usage,
                              const RunOptions& options) {
  ManifestRecord r = base_record(list_path, run.task, run.attempt, "end");
  r.set("camera", std::to_string(run.task.camera));
  r.set("first", std::to_string(run.task.first));
  r.set("last", std::to_string(run.task.last));
  const bool exited = WIFEXITED(wstatus);
  const int code = exited ? WEXITSTATUS(wstatus) : -1;
  r.set("exit", exited ? std::to_string(code) : "signal " + std::to_string(WTERMSIG(wstatus)));
  const Json record = read_record(run.record);
  std::string message = text_of(record["final_message"]);
  // The log serves as fallback when the record has no final message. It has to be read here, while
  // it is still plain text, because it is compressed further down.
  if (message.empty()) message = last_line(run.log);
  // Death by a signal replaces any message found, since the last log line would not tell why the
  // run ended.
  if (!exited) message = "killed by signal " + std::to_string(WTERMSIG(wstatus));

  std::string status = "failed";
  std::vector<std::string> written;
  // Exit codes 1 and 3 alone can lead to done or empty. Any other code, 0 included, and any signal
  // leave the status at failed.
  if (exited && (code == 1 || code == 3)) {
    if (!record.is_object()) {
      message = "zelk_qorm wrote no provenance record (" + message + ")";
    } else {
      const InputsKeys keys = recorded_keys(record, list.options);
      try {
        written = write_sidecars(record, list, list_path, run.task, run.attempt, keys);
        // Done needs a sidecar for every map of the task. A task of 3 orbits with 2 maps is
        // "empty", with both maps still listed in the record and the third orbit explained in
        // "reason".
        status = written.size() == run.task.maps.size() ? "done" : "empty";
        if (status == "empty") r.set("reason", empty_reason(record, run.task));
        r.set("inputs_key", keys.whole());
        r.set("key_build", keys.build);
        r.set("key_options", keys.options);
        r.set("key_cal", keys.cal);
        r.set("key_frames", keys.frames);
      } catch (const CampaignError& e) {
        // write_sidecars threw before the status was set, so the attempt stays failed and lists no
        // maps, even if some sidecars were already written.
        message = std::string(e.what()) + ": " + e.status();
        written.clear();
      }
    }
  }
  // Only a failed attempt is relabelled. One that finished its maps although a stop had come keeps
  // done or empty, and its work is not repeated.
  if (g_stop_signal != 0 && status == "failed") {
    status = "killed";
    message = "stopped with its runner (signal " + std::to_string(g_stop_signal) + "): " + message;
  }
  r.set("status", status);
  r.set("message", message);
  r.set("frames", frame_counts(record));
  std::string maps;
  for (const auto& m : written) maps += (maps.empty() ? "" : ",") + m;
  r.set("maps", maps);
  const double wall = std::chrono::duration<double>(Clock::now() - run.start).count();
  // User and system time added together; with several threads the sum can exceed the wall time.
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
                     usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  r.set("wall_s", fixed(wall, 1));
  r.set("cpu_s", fixed(cpu, 1));
  // Linux gives ru_maxrss in kilobytes, hence the division by 1024 for megabytes.
  r.set("peak_mb", fixed(usage.ru_maxrss / 1024.0, 0));
  // Comes before the log is compressed, because the helpers append their output to that same log.
  // A failed picture is noted in the record but does not change the status.
  if (options.quicklook && !written.empty()) {
    std::vector<std::string> paths;
    for (const auto& m : written) paths.push_back(list.destination + "/" + m);
    r.set("quicklook", make_quicklooks(paths, run.log));
  }
  // Last use of the plain log. The name is taken from what compress_log returns, so it ends in
  // .log when the compression failed.
  r.set("log", fs::path(compress_log(run.log)).filename().string());
  // The sidecars hold what a done attempt's record said; the record of any other attempt stays
  // in the log folder for a look at what it found.
  std::error_code ec;
  if (status == "done") fs::remove(run.record, ec);
  return r;
}

std::string clock_text(double seconds) {
  // Rounds to the nearest second first: 3725.6 becomes 3726 and prints as 1:02:06. Hours are not
  // folded into days.
  const long s = static_cast<long>(seconds + 0.5);
  char b[32];
  std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  return b;
}

// Whether a task in `state` is to be run.
bool wanted(TaskState state, const RunOptions& o) {
  // The order decides: force runs any state, and stale then narrows the run to stale tasks, so
  // failed or missing ones are not picked up by it. In a plain run, done and stale tasks are
  // passed over.
  if (o.force) return true;
  if (o.stale) return state == TaskState::stale;
  switch (state) {
    case TaskState::not_run:
    case TaskState::failed:
    case TaskState::killed:
    case TaskState::missing:
      return true;
    case TaskState::empty:
      return o.retry_empty;
    default:
      return false;
  }
}

}  // namespace

double estimated_task_memory_gb(const std::vector<std::string>& options) {
  // A rough figure used to choose the number of jobs, not a limit on the child. Mode is looked at
  // before level, so "-mode=0" with "-level=5" counts as 1.6 GB.
  const std::string mode = option_value(options, "-mode");
  const std::string level = option_value(options, "-level");
  if (mode == "0") return 1.6;
  if (level == "4" || level == "5") return 2.5;
  return 1.0;
}

int default_jobs(double per_task_gb) {
  const MachineShare share = this_process_share();
  long jobs = share.cores;
  if (share.memory_gb > 0.0 && per_task_gb > 0.0) {
    // The memory share is rounded down: 16 cores with 20 GB at 2.5 GB a task gives 8 jobs. Unknown
    // memory leaves the core count alone.
    jobs = std::min<long>(jobs, static_cast<long>(share.memory_gb / per_task_gb));
  }
  // Less memory than one task needs gives 0 above, which is raised to 1 so that the run still
  // proceeds.
  return static_cast<int>(std::clamp<long>(jobs, 1, CAMPAIGN__MAX_JOBS));
}

std::string campaign_program(const std::string& name) {
  const std::string path = find_program(name);
  if (path.empty()) {
    throw CampaignError(name, "program not found beside zelk_campaign nor on PATH");
  }
  return path;
}

std::vector<std::string> task_arguments(const TaskList& list, const CampaignTask& task,
                                        bool overwrite) {
  std::vector<std::string> args = {campaign_program("zelk_qorm"),
                                   "-camera=" + std::to_string(task.camera),
                                   "-start_time=" + std::to_string(task.first),
                                   "-stop_time=" + std::to_string(std::int64_t(task.last) + 1),
                                   qorm_destination_argument(list.destination)};
  for (const auto& o : list.options) args.push_back(o);
  if (overwrite) args.push_back("-overwrite");
  return args;
}

RunSummary run_campaign(const std::string& list_path, const TaskList& list,
                        const std::vector<int>& indexes, const RunOptions& options) {
  const std::string folder = campaign_folder(list_path);
  std::error_code ec;
  if (!fs::is_directory(list.destination, ec)) {
    throw CampaignError(list.destination, "destination does not exist");
  }
  // Task numbers start at 1. All are checked before any task starts, so a wrong one stops the run
  // before it has done part of the work.
  for (int i : indexes) {
    if (i < 1 || i > static_cast<int>(list.tasks.size())) {
      throw CampaignError(std::to_string(i), "no such task in " + list_path);
    }
  }
  // The child table has this many slots, and the stop handler reaches only the children in it.
  if (options.jobs > CAMPAIGN__MAX_JOBS) {
    throw CampaignError("jobs", "at most " + std::to_string(CAMPAIGN__MAX_JOBS) +
                                    " (CAMPAIGN__MAX_JOBS) at once");
  }
  fs::create_directories(folder + "/logs", ec);
  if (ec) throw CampaignError(folder + "/logs", "log folder cannot be made");
  // Found before anything starts, so that a missing program stops the run at once.
  campaign_program("zelk_qorm");
  if (options.quicklook) campaign_program("zelk_tool");

  std::deque<CampaignTask> queue;
  for (const auto& t : list.tasks) {
    // No indexes means the whole list. Tasks keep the list's order, and an index given twice still
    // runs its task once.
    if (indexes.empty() || std::find(indexes.begin(), indexes.end(), t.index) != indexes.end()) {
      queue.push_back(t);
    }
  }
  RunSummary summary;
  summary.asked = static_cast<int>(queue.size());
  // A job count from the user is taken as given, without regard to memory; otherwise the memory
  // per task, given or estimated, sets it.
  summary.jobs = options.jobs > 0
                     ? options.jobs
                     : default_jobs(options.mem_per_task_gb > 0
                                        ? options.mem_per_task_gb
                                        : estimated_task_memory_gb(list.options));
  const int jobs = summary.jobs;
  std::string threads = options.threads;
  // Several jobs side by side get one thread each, so that they do not compete for the same cores.
  // A single job gets no ZELK_THREADS from here unless the user asked for it.
  if (threads.empty() && jobs > 1) threads = "1";

  const bool show = options.progress && isatty(STDERR_FILENO);
  const auto t0 = Clock::now();
  double task_seconds = 0.0;  // wall time of the attempts run here, for the estimate
  std::size_t tasks_run = 0;
  auto progress = [&]() {
    if (!show) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const int finished = summary.done + summary.empty + summary.failed + summary.killed +
                         summary.skipped;
    std::string left = "?";
    if (tasks_run > 0) {
      const double per = task_seconds / double(tasks_run);
      // The mean time of the attempts so far, times the tasks left, shared among the jobs: 60 s a
      // task, 30 left and 4 jobs give 450 s, shown as 0:07:30. Tasks now running count as left.
      left = clock_text(per * double(summary.asked - finished) / jobs);
    }
    std::fprintf(stderr,
                 "\rtasks %d done, %d empty, %d failed, %d skipped, of %d; elapsed %s, left "
                 "about %s   ",
                 summary.done, summary.empty, summary.failed, summary.skipped, summary.asked,
                 clock_text(elapsed).c_str(), left.c_str());
    std::fflush(stderr);
  };

  // Lives until the function returns or throws, so the previous handlers come back on either way
  // out.
  StopSignals signals;
  ManifestFollower manifest(folder);
  KeyCache cache;
  StatusOptions status_options;
  status_options.check_lock = false;  // the runner holds the lock when it asks
  // A plain run looks only at the options part of staleness (no hashing, no listing), so that
  // tasks re-planned with other options are named in the summary rather than passed over as done.
  status_options.check_stale = !options.force;
  status_options.stale_on = options.stale ? options.stale_on : StaleOn{false, false, false, true};
  std::vector<std::string> need_quicklook;  // maps of done tasks without a picture

  std::map<pid_t, Running> running;
  progress();
  // After a stop the queue no longer keeps the loop going, but running children do, so each of
  // them still gets its end record.
  while ((!queue.empty() && g_stop_signal == 0) || !running.empty()) {
    bool started = false;
    // Start attempts while there is room; a task locked elsewhere goes to the back of the queue.
    for (std::size_t tries = queue.size();
         tries > 0 && static_cast<int>(running.size()) < jobs && g_stop_signal == 0; --tries) {
      CampaignTask task = queue.front();
      queue.pop_front();
      // True when nothing runs here and this is the last task left to try in the pass, so the
      // runner has no other work waiting.
      const bool only_waiting = running.empty() && tries == 1;
      const int fd = take_task_lock(folder, task.key(), only_waiting);
      if (fd < 0) {
        queue.push_back(task);
        continue;
      }
      // Must follow the lock. Another runner appends its end record before it closes its lock, so
      // a manifest read now includes that attempt; one read earlier could show the task as not yet
      // run.
      manifest.refresh();
      const TaskStatus state =
          task_status(folder, list, task, manifest.of(task.key()), status_options, cache);
      if (!wanted(state.state, options)) {
        close(fd);
        ++summary.skipped;
        if (state.state == TaskState::done) ++summary.skipped_done;
        if (state.state == TaskState::stale) ++summary.skipped_stale;
        if (state.state == TaskState::empty) ++summary.skipped_empty;
        // The pictures are only collected here and made after the loop, so that they do not delay
        // starting tasks or collecting children.
        if (options.quicklook && state.state == TaskState::done) {
          for (const auto& m : task.maps) {
            const std::string path = list.destination + "/" + m;
            if (!fs::exists(png_of(path), ec)) need_quicklook.push_back(path);
          }
        }
        // A skipped task counts as progress, so the loop goes straight on without the pause meant
        // for locked tasks.
        started = true;
        progress();
        continue;
      }
      Running r;
      r.task = task;
      // Counting on from the attempts in the manifest gives each attempt its own log and record
      // names.
      r.attempt = state.attempts + 1;
      r.lock_fd = fd;
      r.start = Clock::now();
      const std::string stem = folder + "/logs/" + task.key() + "." + std::to_string(r.attempt);
      r.log = stem + ".log";
      r.record = stem + ".record.json";
      // A record left under this name by an interrupted attempt would be taken for this one's if
      // the child wrote none.
      fs::remove(r.record, ec);
      ManifestRecord begin = base_record(list_path, task, r.attempt, "start");
      // Names the log as it will be called once the attempt has ended and the log is compressed;
      // until then the file lacks the .gz.
      begin.set("log", fs::path(r.log).filename().string() + ".gz");
      describe_task_lock(fd, "host=" + host_name() + " pid=" + std::to_string(getpid()) +
                                 " attempt=" + std::to_string(r.attempt) + " since=" +
                                 utc_now() +
                                 (slurm_job().empty() ? "" : " slurm=" + slurm_job()));
      try {
        // Written before the child exists, so an attempt whose runner dies leaves a start record
        // without an end.
        append_manifest(folder, begin);
      } catch (...) {
        close(fd);
        throw;
      }
      std::vector<std::pair<std::string, std::string>> changes = {
          {"ZELK_PROVENANCE", r.record}};
      if (!threads.empty()) changes.emplace_back("ZELK_THREADS", threads);
      const std::vector<std::string> env = environment_with(changes);
      // A map left by an earlier attempt adds -overwrite even without force, since a task reaching
      // this point is meant to be made again.
      const bool overwrite = options.force || any_map_exists(list, task);
      r.pid = start_campaign_child(task_arguments(list, task, overwrite), env, r.log, false, fd);
      if (r.pid < 0) {
        close(fd);
        throw CampaignError(task.key(), "zelk_qorm cannot be started");
      }
      remember_child(r.pid);
      // A stop that came while the child was being made finds it in the table now.
      if (g_stop_signal != 0) kill(r.pid, SIGTERM);
      running[r.pid] = r;
      started = true;
    }
    if (running.empty()) {
      // Pauses when a whole pass found nothing but locked tasks and no child is running, instead
      // of asking for the locks in a tight loop.
      if (!started && !queue.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    int wstatus = 0;
    rusage usage{};
    // Waits for any child, whichever ends first, and gets its resource use along with its status.
    // New tasks start only after this returns, when a place has become free.
    const pid_t pid = wait4(-1, &wstatus, 0, &usage);
    if (pid < 0) {
      // A stop signal arrived: the handler has already sent SIGTERM to the children, and the loop
      // returns here to collect them one by one.
      if (errno == EINTR) continue;
      throw CampaignError("wait", std::strerror(errno));
    }
    // Done at once after the wait, because the system may give the pid to another process, which a
    // later stop would then signal.
    forget_child(pid);
    auto it = running.find(pid);
    if (it == running.end()) continue;
    Running run = it->second;
    running.erase(it);
    const ManifestRecord r = finish_attempt(list_path, list, run, wstatus, usage, options);
    // The end record goes in before the lock is closed. In the other order another runner could
    // take the lock, find no result and run the task again.
    append_manifest(folder, r);
    close(run.lock_fd);
    // Includes the time for sidecars, pictures and log compression, so the estimate covers the
    // whole cost of a task.
    task_seconds += std::chrono::duration<double>(Clock::now() - run.start).count();
    ++tasks_run;
    const std::string& status = r.get("status");
    if (status == "done") {
      ++summary.done;
    } else if (status == "empty") {
      ++summary.empty;
    } else if (status == "killed") {
      ++summary.killed;
    } else {
      ++summary.failed;
    }
    progress();
  }
  if (show) std::fprintf(stderr, "\n");
  if (!need_quicklook.empty() && g_stop_signal == 0) {
    make_quicklooks(need_quicklook, folder + "/logs/quicklook.log");
  }
  // Also written after a stop, so the index covers what was finished until then.
  if (options.quicklook) write_campaign_index(list_path, list);
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  std::string why;
  auto because = [&why](int n, const char* what) {
    if (n > 0) why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  because(summary.skipped_done, "done before");
  because(summary.skipped_stale, options.stale ? "not stale" : "stale: run --stale remakes them");
  because(summary.skipped_empty, "empty: run --retry-empty retries them");
  // What remains after the three named groups, so the reasons add up to the "not run" count. Of 10
  // skipped with 6 done, 2 stale and 1 empty, 1 is left over.
  because(summary.skipped - summary.skipped_done - summary.skipped_stale - summary.skipped_empty,
          options.stale ? "not stale" : "other");
  std::fprintf(stderr,
               "zelk_campaign run: %d tasks: %d done, %d empty, %d failed, %d killed, %d not run%s; "
               "%d jobs; %s\n",
               summary.asked, summary.done, summary.empty, summary.failed, summary.killed,
               summary.skipped, why.empty() ? "" : (" (" + why + ")").c_str(), jobs,
               clock_text(elapsed).c_str());
  std::fflush(stderr);
  // Thrown last, after the index and the summary line, so that a stopped run still reports what it
  // did and the caller sees that it did not complete.
  if (g_stop_signal != 0) {
    throw CampaignError("signal", std::string("stopped by ") +
                                      (g_stop_signal == SIGINT ? "SIGINT" : "SIGTERM") + "; " +
                                      std::to_string(summary.killed) +
                                      " attempts recorded as killed");
  }
  return summary;
}

}  // namespace zelk
