/*
 * Turns the done tasks' maps into one mosaic by building command lines for zelk_mosaic, then
 * either running them as child processes or writing them into Slurm batch scripts. Both routes
 * check the request, name the input maps in a list file in a fresh scratch folder, and build the
 * part and merge commands from the same base arguments. The parts must all succeed before the
 * merge starts: locally a failed step throws, on Slurm a job dependency holds the merge back. The
 * scratch folder belongs to a scope object that deletes it on exit, unless the Slurm route hands
 * it over to the merge job. Local runs also share a file-wide table of child pids and a stop flag
 * with the signal handler, so only one local run can be under way in a process at a time.
 */
#include "campaign/campaign_mosaic.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "campaign/campaign_child.h"
#include "campaign/campaign_runner.h"
#include "campaign/campaign_slurm.h"
#include "campaign/campaign_status.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFitsGz = ".fts.gz";
constexpr const char* kMapList = "maps.txt";

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The scratch folder of one mosaic, made with a unique name inside the campaign folder and
// removed with everything in it when the owner goes, unless kept (for a Slurm merge job).
class MosaicScratch {
 public:
  explicit MosaicScratch(const std::string& campaign_folder) {
    std::string templ = campaign_folder + "/mosaic_scratch.XXXXXX";
    // mkdtemp overwrites the six X's in place, so templ holds the real folder name only after this
    // call; that is why path_ is set afterwards.
    if (mkdtemp(templ.data()) == nullptr) {
      throw CampaignError(campaign_folder, std::string("scratch folder cannot be made: ") +
                                               std::strerror(errno));
    }
    path_ = templ;
  }
  ~MosaicScratch() {
    if (keep_) return;
    // The error_code form keeps remove_all from throwing for a file system error. This destructor
    // also runs while a CampaignError unwinds, when a second exception would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Not copyable: with two owners, the first to go would delete the folder under the other.
  MosaicScratch(const MosaicScratch&) = delete;
  MosaicScratch& operator=(const MosaicScratch&) = delete;

  const std::string& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// Writes one path per line; throws CampaignError when the file cannot be written.
void write_map_list(const std::string& path, const std::vector<std::string>& maps) {
  std::ofstream f(path, std::ios::trunc);
  for (const auto& m : maps) f << m << "\n";
  // Closing before the test flushes the buffer, so a full disk shows up in the stream state here
  // and not unnoticed in the destructor.
  f.close();
  if (!f) throw CampaignError(path, "list of the input maps cannot be written");
}

// The part processes under way, for the signal handler to stop them (0: a free slot).
volatile sig_atomic_t g_parts[MOSAIC__MAX_PARTS + 1];
// Number of the stop signal received, 0 for none. It is both the flag that ends run_steps and the
// source of the signal name in its message.
volatile sig_atomic_t g_stop = 0;

// Runs at signal time, so it keeps to what a handler may do: it touches only volatile sig_atomic_t
// values and calls kill, which is async-signal-safe. Waiting for the children and reporting are
// left to run_steps.
extern "C" void on_mosaic_stop(int signal) {
  g_stop = signal;
  for (int i = 0; i <= MOSAIC__MAX_PARTS; ++i) {
    // Free slots must be skipped: kill with pid 0 would signal this process's whole group.
    if (g_parts[i] > 0) kill(static_cast<pid_t>(g_parts[i]), SIGTERM);
  }
}

// SIGTERM and SIGINT stop the processes under way; the previous handlers come back at the end.
class MosaicSignals {
 public:
  MosaicSignals() {
    // The empty initializer leaves sa_flags at 0, so SA_RESTART is off and a signal makes a
    // blocked waitpid return EINTR, which lets run_steps notice the stop.
    struct sigaction a {};
    a.sa_handler = on_mosaic_stop;
    sigemptyset(&a.sa_mask);
    // The flag and the table are cleared before the handlers go in; clearing them afterwards could
    // wipe out a signal that had just arrived.
    g_stop = 0;
    for (int i = 0; i <= MOSAIC__MAX_PARTS; ++i) g_parts[i] = 0;
    sigaction(SIGTERM, &a, &term_);
    sigaction(SIGINT, &a, &int_);
  }
  ~MosaicSignals() {
    sigaction(SIGTERM, &term_, nullptr);
    sigaction(SIGINT, &int_, nullptr);
  }
  MosaicSignals(const MosaicSignals&) = delete;
  MosaicSignals& operator=(const MosaicSignals&) = delete;

 private:
  // The dispositions found by the constructor, handed back to sigaction by the destructor.
  struct sigaction term_ {}, int_ {};
};

// Starts `args` with `env`, its standard output and error in `log`; throws when fork fails.
pid_t start_process(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& log) {
  const pid_t pid = start_campaign_child(args, env, log, false, -1);
  if (pid < 0) throw CampaignError("fork", std::strerror(errno));
  return pid;
}

// This process's environment with ZELK_THREADS set to `threads` (left as it is when empty).
std::vector<std::string> environment_with_threads(const std::string& threads) {
  if (threads.empty()) return environment_with({});
  return environment_with({{"ZELK_THREADS", threads}});
}

// The last non-blank line of a log, for a message.
std::string last_line(const std::string& log) {
  std::ifstream f(log);
  std::string line, last;
  while (std::getline(f, line)) {
    // Carriage returns count as blank, so an empty line with a CRLF ending does not replace the
    // last useful message.
    if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
  }
  return last.empty() ? "no output" : printable(last);
}

// The wait status is a packed word: WEXITSTATUS means something only after WIFEXITED, and WTERMSIG
// only after WIFSIGNALED, hence the order of tests.
std::string exit_text(int wstatus) {
  if (WIFEXITED(wstatus)) return "exit status " + std::to_string(WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus)) return "signal " + std::to_string(WTERMSIG(wstatus));
  return "status " + std::to_string(wstatus);
}

// One process started for a step ("part 3", "merge"), its log in the scratch folder.
struct Step {
  std::string name;
  std::string log;
};

// Runs the steps `args[i]` with up to `jobs` at once; on the first failure stops the others and
// throws CampaignError with the failed step's last line. A stop signal ends the run the same way.
void run_steps(const std::vector<std::vector<std::string>>& args, const std::vector<Step>& steps,
               int jobs, const std::vector<std::string>& env) {
  std::map<pid_t, std::size_t> running;  // pid -> step
  // Takes the first free slot. One is there as long as jobs stays at or below MOSAIC__MAX_PARTS,
  // which make_campaign_mosaic ensures by capping jobs at the number of parts.
  auto remember = [](pid_t pid) {
    for (int i = 0; i <= MOSAIC__MAX_PARTS; ++i) {
      if (g_parts[i] == 0) {
        g_parts[i] = pid;
        return;
      }
    }
  };
  // Once waited for, a pid can be reused by the system for an unrelated process, so its slot is
  // cleared right after the wait to keep the handler from signalling it.
  auto forget = [](pid_t pid) {
    for (int i = 0; i <= MOSAIC__MAX_PARTS; ++i) {
      if (g_parts[i] == pid) g_parts[i] = 0;
    }
  };
  std::string failure;
  std::size_t next = 0;
  // Goes on while a step may still be started or a child is still running. After a failure or a
  // stop nothing new starts, but the loop keeps waiting until the running children are gone, so
  // none is still writing to the scratch folder when it is deleted.
  while ((next < args.size() && failure.empty() && g_stop == 0) || !running.empty()) {
    while (next < args.size() && failure.empty() && g_stop == 0 &&
           static_cast<int>(running.size()) < jobs) {
      const pid_t pid = start_process(args[next], env, steps[next].log);
      remember(pid);
      // A stop that came while the child was being made finds it in the table now.
      if (g_stop != 0) kill(pid, SIGTERM);
      running[pid] = next++;
    }
    // A stop can arrive between the two loop conditions; with no child started there is nothing to
    // wait for, and waitpid would fail with ECHILD.
    if (running.empty()) break;
    int wstatus = 0;
    const pid_t pid = waitpid(-1, &wstatus, 0);
    if (pid < 0) {
      // Interrupted by a signal: the loop conditions look at g_stop again, and the remaining
      // children are still collected.
      if (errno == EINTR) continue;
      throw CampaignError("wait", std::strerror(errno));
    }
    forget(pid);
    auto it = running.find(pid);
    // waitpid(-1) collects any child of this process, so one that was not started here is passed
    // over.
    if (it == running.end()) continue;
    // The step index is read before the erase invalidates the iterator; the reference itself
    // points into steps and stays valid.
    const Step& step = steps[it->second];
    running.erase(it);
    // Only the first failure is recorded. The steps stopped because of it end by SIGTERM, and
    // without this test their status would replace the real cause.
    if ((!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) && failure.empty() && g_stop == 0) {
      failure = step.name + " failed (" + exit_text(wstatus) + "): " + last_line(step.log);
      for (const auto& [other, index] : running) kill(other, SIGTERM);
    }
  }
  // A stop is reported ahead of a failure, since children ended by the handler have not failed by
  // themselves.
  if (g_stop != 0) {
    throw CampaignError("signal", std::string("stopped by ") +
                                      (g_stop == SIGINT ? "SIGINT" : "SIGTERM") +
                                      "; the mosaic was not written");
  }
  if (!failure.empty()) throw CampaignError("zelk_mosaic", failure);
}

// A positive number in plain decimal form ("3", "2.5"), as zelk_mosaic's --clip takes it.
bool is_positive_number(const std::string& text) {
  // Allowing only digits and dots shuts out signs, exponents, hexadecimal, "inf" and "nan", all of
  // which strtod would accept.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod must use up the whole text: for "1.2.3" it stops at the second dot, so end falls short
  // and the text is refused. "0.0" is read in full but fails v > 0.
  return end == text.c_str() + text.size() && std::isfinite(v) && v > 0.0;
}

// Needs a name ending in .fts.gz, as check_mosaic_request ensures; otherwise the subtraction could
// wrap. "/d/sky.fts.gz" gives "/d/sky.healpix.fits".
std::string healpix_path(const std::string& out) {
  return out.substr(0, out.size() - std::strlen(kFitsGz)) + ".healpix.fits";
}

// Hours are not capped or split into days: 135 minutes gives "2:15:00" and 1500 gives "25:00:00".
std::string clock_limit(int minutes) {
  char b[32];
  std::snprintf(b, sizeof b, "%d:%02d:00", minutes / 60, minutes % 60);
  return b;
}

std::string sbatch_line(const std::string& name, const std::string& what,
                        const std::string& value) {
  return "#SBATCH " + name + "=" + sbatch_value(what, value) + "\n";
}

// Each word is quoted on its own, so a path with blanks or shell characters reaches zelk_mosaic as
// one argument.
std::string command_line(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + shell_quoted(a);
  return s;
}

int parts_of(const MosaicRequest& r) { return r.parts > 0 ? r.parts : MOSAIC__DEFAULT_PARTS; }

}  // namespace

std::vector<std::string> campaign_mosaic_inputs(const std::string& list_path,
                                                const TaskList& list, int& done_tasks) {
  StatusOptions o;
  o.check_stale = false;
  const std::vector<TaskStatus> statuses = campaign_statuses(list_path, list, o);
  std::vector<std::string> maps;
  done_tasks = 0;
  // Tasks and statuses are matched by position; the double bound keeps the loop inside the shorter
  // of the two.
  for (std::size_t i = 0; i < list.tasks.size() && i < statuses.size(); ++i) {
    if (statuses[i].state != TaskState::done) continue;
    ++done_tasks;
    for (const auto& m : list.tasks[i].maps) maps.push_back(list.destination + "/" + m);
  }
  return maps;
}

void check_mosaic_request(const MosaicRequest& r) {
  if (r.out.empty()) throw CampaignError("out", "name the mosaic to write with --out");
  refuse_control_characters("out", r.out);
  // A name that is nothing but the suffix passes ends_with, so it is refused separately.
  if (!ends_with(r.out, kFitsGz) || fs::path(r.out).filename() == kFitsGz) {
    throw CampaignError(printable(r.out), "the mosaic's name must end in .fts.gz");
  }
  // Made absolute first, because a bare "sky.fts.gz" has an empty parent path and the folder
  // checks below would fail for the current folder.
  const fs::path out = fs::absolute(r.out);
  std::error_code ec;
  if (fs::is_directory(out, ec)) throw CampaignError(printable(r.out), "is a folder");
  const fs::path folder = out.parent_path();
  if (!fs::is_directory(folder, ec)) {
    throw CampaignError(printable(folder.string()), "folder of the mosaic does not exist");
  }
  // Creating a file in a folder takes both write and search permission on it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    throw CampaignError(printable(folder.string()), "folder of the mosaic is not writable");
  }
  if (!r.combine.empty() && r.combine != "median" && r.combine != "mean" &&
      r.combine != "clipped") {
    throw CampaignError("combine", "\"" + printable(r.combine) +
                                       "\" is none of median, mean, clipped");
  }
  if (!r.clip.empty() && !is_positive_number(r.clip)) {
    throw CampaignError("clip", "\"" + printable(r.clip) + "\" is not a positive number");
  }
  if (!r.healpix.empty()) {
    // At most four digits, enough for 2048, which also keeps atoi far from overflow.
    const bool digits = r.healpix.size() <= 4 &&
                        r.healpix.find_first_not_of("0123456789") == std::string::npos;
    const int nside = digits ? std::atoi(r.healpix.c_str()) : 0;
    // A power of 2 has a single bit set, so n & (n - 1) is 0: 64 & 63 is 0, while 96 & 95 is 64. A
    // leading zero as in "064" is refused although its value would pass.
    if (nside < 1 || nside > 2048 || (nside & (nside - 1)) != 0 || r.healpix[0] == '0') {
      throw CampaignError("healpix", "\"" + printable(r.healpix) +
                                         "\" is not a power of 2 from 1 to 2048");
    }
  }
  // 0 passes here because it means that parts_of picks the default.
  if (r.parts < 0 || r.parts > MOSAIC__MAX_PARTS) {
    throw CampaignError("parts", "from 1 to " + std::to_string(MOSAIC__MAX_PARTS) +
                                     " (MOSAIC__MAX_PARTS)");
  }
  if (r.jobs < 0 || r.jobs > CAMPAIGN__MAX_JOBS) {
    throw CampaignError("jobs", "at most " + std::to_string(CAMPAIGN__MAX_JOBS) +
                                    " (CAMPAIGN__MAX_JOBS) at once");
  }
}

// Options left empty are not passed at all, so zelk_mosaic's own defaults apply. The parts and the
// merge must get the same base arguments, or they would not describe the same mosaic.
std::vector<std::string> mosaic_arguments(const std::string& program, const MosaicRequest& r,
                                          const std::string& map_list) {
  std::vector<std::string> args = {program, "--out", fs::absolute(r.out).string()};
  if (!r.combine.empty()) args.insert(args.end(), {"--combine", r.combine});
  if (!r.clip.empty()) args.insert(args.end(), {"--clip", r.clip});
  if (!r.healpix.empty()) args.insert(args.end(), {"--healpix", r.healpix});
  args.insert(args.end(), {"--list", map_list});
  return args;
}

void make_campaign_mosaic(const std::string& list_path, const std::vector<std::string>& maps,
                          const MosaicRequest& r, std::ostream& out) {
  check_mosaic_request(r);
  if (maps.empty()) throw CampaignError(list_path, "no done task: there is no map to combine");
  const std::string program = campaign_program("zelk_mosaic");
  const int parts = parts_of(r);
  // More processes than parts would have nothing to do: 4 parts with 8 jobs asked for gives 4.
  const int jobs = std::min(parts, r.jobs > 0 ? r.jobs : default_jobs(MOSAIC__PROCESS_GB));

  // Declared before the scratch folder, so it is destroyed after it: the handlers are still in
  // place during the deletion, and a SIGTERM then cannot end the program halfway through it.
  MosaicSignals signals;
  MosaicScratch scratch(campaign_folder(list_path));
  const std::string map_list = scratch.path() + "/" + kMapList;
  write_map_list(map_list, maps);
  const std::vector<std::string> base = mosaic_arguments(program, r, map_list);
  const std::string parts_text = std::to_string(parts);

  std::vector<std::vector<std::string>> part_args;
  std::vector<Step> part_steps;
  for (int k = 1; k <= parts; ++k) {
    std::vector<std::string> a = base;
    a.insert(a.end(), {"--parts", parts_text, "--part", std::to_string(k), "--scratch",
                       scratch.path()});
    part_args.push_back(std::move(a));
    part_steps.push_back({"part " + std::to_string(k) + " of " + parts_text,
                          scratch.path() + "/part_" + std::to_string(k) + ".log"});
  }
  // Flushed so that the line is seen before the long wait for the parts.
  out << "parts " << parts << " jobs " << jobs << "\n" << std::flush;
  // Several processes at once share the cores: one thread each, as campaign tasks run.
  run_steps(part_args, part_steps, jobs, environment_with_threads(jobs > 1 ? "1" : ""));

  // Reached only when every part has exited with status 0, because run_steps throws otherwise. The
  // merge runs alone, so it keeps the caller's thread setting.
  std::vector<std::string> merge = base;
  merge.insert(merge.end(), {"--parts", parts_text, "--merge", "--scratch", scratch.path()});
  run_steps({merge}, {{"the merge", scratch.path() + "/merge.log"}}, 1,
            environment_with_threads(""));
  out << "mosaic " << fs::absolute(r.out).string() << "\n";
  if (!r.healpix.empty()) out << "healpix " << healpix_path(fs::absolute(r.out).string()) << "\n";
}

// Builds text only and writes nothing, which lets write_campaign_mosaic_scripts call it once as a
// trial and again with the real folder.
MosaicScripts mosaic_slurm_scripts(const std::string& list_path, std::size_t maps,
                                   const MosaicRequest& r, const std::string& program,
                                   const std::string& map_list, const std::string& scratch) {
  check_mosaic_request(r);
  if (maps == 0) throw CampaignError(list_path, "no done task: there is no map to combine");
  const int parts = parts_of(r);
  const std::string folder = campaign_folder(list_path);
  refuse_control_characters("folder", folder);
  refuse_control_characters("scratch", scratch);
  // Each element (and the merge, which hashes every input for the sidecar) reads every map
  // once: 0.3 s a map measured (bench/mosaic), 10 s allowed for slow nodes and shared storage.
  const int minutes = 10 + static_cast<int>((maps * 10 + 59) / 60);
  // The estimate is 10 minutes plus 10 s a map, rounded up to whole minutes: 100 maps take 1000 s,
  // (1000 + 59) / 60 gives 17, so the limit is 27 minutes, "0:27:00".
  const std::string time_limit = r.time_limit.empty() ? clock_limit(minutes) : r.time_limit;
  // The default is 2.5 GB * 1024 = 2560 MB, rounded up should the constant stop giving a whole
  // number.
  const int mem_mb =
      r.mem_mb > 0 ? r.mem_mb : static_cast<int>(std::ceil(MOSAIC__PROCESS_GB * 1024));
  std::string common = "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=1\n";
  common += "#SBATCH --mem=" + std::to_string(mem_mb) + "M\n";
  common += sbatch_line("--time", "time", time_limit);
  if (!r.partition.empty()) common += sbatch_line("--partition", "partition", r.partition);
  const std::vector<std::string> base = mosaic_arguments(program, r, map_list);
  const std::string parts_text = std::to_string(parts);
  const std::string mosaic = fs::absolute(r.out).string();

  MosaicScripts s;
  // exec replaces the shell with zelk_mosaic, so its exit status becomes that of the array
  // element, which the merge's dependency relies on. The task id stays in double quotes because
  // the shell must expand it when the job runs, while the paths are already quoted as literals.
  s.array = "#!/bin/bash\n#SBATCH --job-name=zelk_mosaic\n#SBATCH --array=1-" + parts_text +
            "\n" + common +
            sbatch_line("--output", "folder", slurm_log_pattern(folder, "mosaic_%A_%a.out")) +
            "# Part K of " + parts_text + " of the mosaic " + shell_quoted(mosaic) + " from " +
            std::to_string(maps) + " maps.\n" + "export ZELK_THREADS='1'\n" + "exec " +
            command_line(base) + " --parts " + parts_text +
            " --part \"$SLURM_ARRAY_TASK_ID\" --scratch " + shell_quoted(scratch) + "\n";
  // No exec here, since the shell must go on to delete the scratch folder. A bare exit after a
  // failed merge passes on its status and skips the rm, so the parts and the map list are still
  // there.
  s.merge = "#!/bin/bash\n#SBATCH --job-name=zelk_mosaic_merge\n" + common +
            sbatch_line("--output", "folder", slurm_log_pattern(folder, "mosaic_merge_%j.out")) +
            "# The merge of the " + parts_text +
            " parts, once every array element has ended well (--dependency=afterok).\n" +
            "export ZELK_THREADS='1'\n" + command_line(base) + " --parts " + parts_text +
            " --merge --scratch " + shell_quoted(scratch) + " || exit\n" + "rm -rf -- " +
            shell_quoted(scratch) + "\n";
  return s;
}

void write_campaign_mosaic_scripts(const std::string& list_path,
                                   const std::vector<std::string>& maps, const MosaicRequest& r,
                                   bool submit, std::ostream& out) {
  check_mosaic_request(r);
  if (maps.empty()) throw CampaignError(list_path, "no done task: there is no map to combine");
  const std::string program = campaign_program("zelk_mosaic");
  const std::string list_abs = fs::absolute(list_path).string();
  refuse_control_characters("list", list_abs);
  const std::string folder = campaign_folder(list_path);
  // Every value checked (a dry run with the folder's future name) before anything is written.
  mosaic_slurm_scripts(list_path, maps.size(), r, program,
                       folder + "/mosaic_scratch.XXXXXX/" + kMapList,
                       folder + "/mosaic_scratch.XXXXXX");
  // Until keep() is called, an exception on the way still deletes this folder.
  MosaicScratch scratch(folder);
  const std::string map_list = scratch.path() + "/" + kMapList;
  write_map_list(map_list, maps);
  const MosaicScripts s =
      mosaic_slurm_scripts(list_path, maps.size(), r, program, map_list, scratch.path());
  std::error_code ec;
  fs::create_directories(folder + "/logs", ec);
  // Named after the list, so a second call for the same list overwrites the earlier scripts.
  const std::string array_path = list_abs + ".mosaic.sbatch";
  const std::string merge_path = list_abs + ".mosaic_merge.sbatch";
  for (const auto& [path, text] : {std::pair{array_path, s.array}, {merge_path, s.merge}}) {
    std::ofstream f(path, std::ios::trunc);
    f << text;
    f.close();
    if (!f) throw CampaignError(path, "batch script cannot be written");
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec, fs::perm_options::add,
                    ec);
  }
  // From here on the merge job owns the scratch folder.
  scratch.keep();
  out << "parts " << parts_of(r) << "\n";
  out << "scratch " << scratch.path() << "\n";
  out << "script " << array_path << "\n";
  out << "merge_script " << merge_path << "\n";
  if (!submit) return;
  const std::string job = submit_slurm_script(array_path);
  // Printed and flushed before the merge is submitted: if that throws, the user still has the id
  // of the array already queued.
  out << "job " << job << "\n" << std::flush;
  // afterok on an array waits for every element to end with status 0, so one failed part keeps the
  // merge, and with it the deletion of the scratch folder, from running.
  out << "merge_job " << submit_slurm_script(merge_path, {"--dependency=afterok:" + job}) << "\n";
}

}  // namespace zelk
