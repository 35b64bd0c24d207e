// Slurm batch scripts for a task list: one job array, element i running
// `zelk_campaign run-one LIST i` (or a group of consecutive tasks per element), so the cluster
// runs exactly the code that runs a task locally. The script is written next to the list
// ("<list>.sbatch"); its standard output goes to logs/slurm_<job>_<element>.out in the campaign
// folder. Default limits come from measured runs (one orbit map of camera 2, mode 2, level 3:
// about 90 s of CPU and 0.55 GB peak memory), with room to spare.
// Every value written into an #SBATCH line reads back as given: quoted where sbatch would split
// or cut it, "%" of the folder doubled in the output name; a control character (which would end
// the line and run the rest as a command), or a backslash in the folder, is refused.
#pragma once

#include <string>
#include <vector>

#include "campaign/campaign_tasks.h"

namespace zelk {

struct SlurmOptions {
  int tasks_per_element = 1;
  int array_max = 0;            // throttle %K; 0: none
  std::string partition;        // empty: the cluster's default
  std::string time_limit;       // empty: from the orbits per element
  int mem_mb = 0;               // 0: from the options (mode, level)
  std::string threads = "1";    // ZELK_THREADS of each element
  std::string extra;            // further sbatch options separated by blanks, one line each
  std::vector<std::string> run_one_args;  // further arguments of run-one (e.g. --stale)
};

// The script's text for `list_path` (made absolute) and the program at `program`. Throws
// CampaignError for an empty list, a value that cannot be written (see above), threads that are
// not a whole number, or a word of `extra` that is not an option (starting with -).
std::string slurm_script(const std::string& list_path, const TaskList& list,
                         const SlurmOptions& options, const std::string& program);

// Writes the script next to the list; returns its path.
std::string write_slurm_script(const std::string& list_path, const TaskList& list,
                               const SlurmOptions& options);

// Submits a script with `sbatch --parsable` (found on PATH), `sbatch_options` (one argument
// each, e.g. "--dependency=afterok:123") before the script; returns the job id. Throws
// CampaignError with sbatch's message when the submission fails.
std::string submit_slurm_script(const std::string& script_path,
                                const std::vector<std::string>& sbatch_options = {});

// The helpers every batch script of a campaign is written with:
// `word` quoted for the script's shell (in single quotes, a quote inside written '\'').
std::string shell_quoted(const std::string& word);

// `value` as an #SBATCH line's value that sbatch reads back as given (see above). Throws
// CampaignError(what, ...) for a control character.
std::string sbatch_value(const std::string& what, const std::string& value);

// The --output pattern of the file `name` (which may hold Slurm's job fields, %A, %a, %j) in
// the logs folder of the campaign folder `folder`: "%" of the folder doubled. Throws
// CampaignError for a backslash in the folder (in an output name it turns the job fields off).
std::string slurm_log_pattern(const std::string& folder, const std::string& name);

}  // namespace zelk
