// Running campaign tasks: each attempt at a task is one zelk_qorm child process (found beside
// the running program, else on PATH), started with fork and exec (arguments as a vector, no
// shell), its standard output and error in logs/<key>.<attempt>.log of the campaign folder
// (compressed to .log.gz when it ends), its exit status, CPU time and peak memory taken from
// wait4, and its provenance record (ZELK_PROVENANCE) turned into a sidecar beside each map.
//
// Every attempt appends a start record before its child starts and an end record after it ends
// (campaign_manifest.h); an attempt whose runner dies leaves the start record alone, which
// `status` shows as killed. A task is done only when every map of it was written by the attempt,
// each with its sidecar; a run that made no map (exit 3, or no map for an orbit) is "empty".
//
// While an attempt runs, the task's lock (campaign_lock.h) is held by the runner and the child,
// so another runner or array element waits for it (or, in `run`, takes other tasks first). The
// child gets SIGTERM when its runner dies, and a runner stopped by SIGTERM or SIGINT stops its
// children, records their attempts as killed and ends with exit status 2.
#pragma once

#include <string>
#include <vector>

#include "campaign/campaign_manifest.h"
#include "campaign/campaign_provenance.h"
#include "campaign/campaign_tasks.h"

namespace zelk {

// The most zelk_qorm processes one runner starts at once.
inline constexpr int CAMPAIGN__MAX_JOBS = 1024;

struct RunOptions {
  int jobs = 0;              // processes at once; 0: the default of default_jobs()
  bool force = false;        // run every task asked for, whatever its state, with -overwrite
  bool stale = false;        // run exactly the stale tasks (and nothing else)
  bool retry_empty = false;  // run empty tasks too
  StaleOn stale_on;          // what makes a task stale (with `stale`)
  bool quicklook = false;    // zelk_tool quicklook for every map written (or lacking one)
  std::string threads;       // ZELK_THREADS for each task; empty: 1 with several jobs, else as set
  double mem_per_task_gb = 0.0;  // 0: estimated from the options (mode, level)
  bool progress = true;      // progress line on standard error when it is a terminal
};

// What a run did, for its summary line.
struct RunSummary {
  int asked = 0;                   // tasks asked for
  int done = 0, empty = 0, failed = 0, killed = 0;  // attempts ended so
  int skipped = 0;                 // tasks not run (their state did not call for it)
  int skipped_done = 0, skipped_stale = 0, skipped_empty = 0;  // of those
  int jobs = 0;
};

// Peak resident memory of one zelk_qorm run with these options, in GB, with a margin. Measured,
// one thread: camera 2 mode 2 level 3 0.55 to 0.85 GB; a whole orbit of camera 2 mode 0 level 5
// at the 4 s cadence 1.27 GB (the vote store's blocks of the slots in use: about 930 bytes a
// slot, 1.2 M slots), estimated 1.6 GB. Levels 4 and 5 of the binned modes are not measured: they
// get 2.5 GB, above the 2.4 GB the pool's capacities can make resident at most.
double estimated_task_memory_gb(const std::vector<std::string>& options);

// The number of processes to run at once: the cores this process may use (affinity, cgroup
// quota, SLURM_CPUS_ON_NODE), limited so that `jobs` runs of `per_task_gb` fit in the memory it
// may use (MemAvailable, or the cgroup's limit when lower); at least 1.
int default_jobs(double per_task_gb);

// The program `name` (zelk_qorm, zelk_tool, zelk_campaign) beside the running program, else on
// PATH. Throws CampaignError when it is in neither place.
std::string campaign_program(const std::string& name);

// The zelk_qorm arguments of a task (program name first); -overwrite when `overwrite`.
std::vector<std::string> task_arguments(const TaskList& list, const CampaignTask& task,
                                        bool overwrite);

// Runs the tasks with indexes `indexes` (all when empty) of the list at `list_path`, writes the
// summary line on standard error and returns the summary. Throws CampaignError for bad input,
// and after a stop by SIGTERM or SIGINT (once the attempts under way are recorded as killed).
RunSummary run_campaign(const std::string& list_path, const TaskList& list,
                        const std::vector<int>& indexes, const RunOptions& options);

}  // namespace zelk
