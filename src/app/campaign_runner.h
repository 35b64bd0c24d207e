// Running campaign tasks: each task is one zelk_qorm child process (found next to the running
// program), started with fork and exec (arguments as a vector, no shell), its standard output
// and error in logs/<key>.log of the campaign folder, its exit status, CPU time and peak memory
// taken from wait4. Exit statuses 1 (map) and 3 (no map) are successes, anything else a failure.
//
// A task is run at most once to completion: while it runs its lock file (locks/<key>.lock) is
// held by the runner and by the child, which inherits it, so another runner or array element
// waits for it (or, in `run`, takes other tasks first); a task whose success is in the manifest,
// or whose maps all exist, is not run again unless forced. The child gets SIGTERM when its
// runner dies, so a killed runner leaves no orphan that could finish a map unrecorded.
#pragma once

#include <string>
#include <vector>

#include "app/campaign_manifest.h"
#include "app/campaign_tasks.h"

namespace zelk {

struct RunOptions {
  int jobs = 0;              // processes at once; 0: the default of default_jobs()
  bool force = false;        // run even finished tasks, with -overwrite
  bool quicklook = false;    // zelk_tool quicklook for every map written
  std::string threads;       // ZELK_THREADS for each task; empty: 1 with several jobs, else as set
  double mem_per_task_gb = 0.0;  // 0: estimated from the options (mode, level)
  bool progress = true;      // progress line on standard error when it is a terminal
};

// Peak resident memory of one zelk_qorm run with these options, in GB, with a margin (measured:
// camera 2 mode 2 level 3 0.55 to 0.85 GB; mode 0 and levels 4 and 5 hold many more votes).
double estimated_task_memory_gb(const std::vector<std::string>& options);

// The number of processes to run at once: the online cores, limited so that `jobs` runs of
// `per_task_gb` fit in MemAvailable of /proc/meminfo; at least 1.
int default_jobs(double per_task_gb);

// The directory of the running program (where zelk_qorm and zelk_tool are found).
std::string program_directory();

// The zelk_qorm arguments of a task (program name first).
std::vector<std::string> task_arguments(const TaskList& list, const CampaignTask& task,
                                        bool force);

// Runs the tasks with indexes `indexes` (all when empty) of the list at `list_path`. Returns
// the number of failed tasks.
int run_campaign(const std::string& list_path, const TaskList& list,
                 const std::vector<int>& indexes, const RunOptions& options);

}  // namespace zelk
