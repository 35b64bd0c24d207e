// The state of each task of a campaign, from its manifest, its locks and its maps:
//   running  its lock is held now (by a local runner or a Slurm array element);
//   killed   its last attempt began (start record) and has no end record, or ended as killed;
//   failed   its last attempt ended with a failure;
//   empty    its last attempt found no frames to make some map of (never counted as done);
//   missing  its last attempt made every map, but a map or its sidecar is gone;
//   stale    done, but a part of its inputs key (see campaign_provenance.h) differs now;
//   done     every map and sidecar in place, and not stale;
//   not run  no attempt yet.
// Failed and killed tasks may be written as a new task list (same destination and options) to
// retry them; the retry list's tasks keep their keys, so its records count for the original list
// too when it lies in the same folder.
//
// `status` exits 0 when every task is done, 1 when any is failed, killed, empty or missing, and
// otherwise 3 when some are not run, running or stale.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "campaign/campaign_manifest.h"
#include "campaign/campaign_provenance.h"
#include "campaign/campaign_tasks.h"

namespace zelk {

enum class TaskState { done, empty, failed, running, killed, stale, missing, not_run };

// "done", "empty", "failed", "running", "killed", "stale", "missing", "not run".
const char* task_state_name(TaskState state);

struct TaskStatus {
  TaskState state = TaskState::not_run;
  std::string detail;  // the holder, the last message, what is gone or which parts changed
  int attempts = 0;    // attempts begun (start records)
};

struct StatusOptions {
  bool check_stale = true;  // work out staleness of done tasks (hashes files, lists frames)
  bool check_lock = true;   // a held lock means running (false: the caller holds it itself)
  StaleOn stale_on;
};

// The manifest's records of one task key, in file order.
std::vector<ManifestRecord> task_records(const std::vector<ManifestRecord>& all,
                                         const std::string& key);

// The state of one task from its records (those of its key, in file order).
TaskStatus task_status(const std::string& folder, const TaskList& list, const CampaignTask& task,
                       const std::vector<ManifestRecord>& records, const StatusOptions& options,
                       KeyCache& cache);

// The states of every task of the list, in list order.
std::vector<TaskStatus> campaign_statuses(const std::string& list_path, const TaskList& list,
                                          const StatusOptions& options);

// The tasks in any of `states`, renumbered, with the list's destination and options.
TaskList tasks_in_states(const TaskList& list, const std::vector<TaskStatus>& statuses,
                         const std::vector<TaskState>& states);

// Writes the counts line ("tasks N done D empty E failed F running R killed K stale S missing M
// not_run X"), then one line per task that is not done. Returns the exit status above.
int print_campaign_status(const TaskList& list, const std::vector<TaskStatus>& statuses,
                          std::ostream& out);

// Writes every attempt of task `index` (1-based): start, host, pid, Slurm job, end, status,
// exit, times, log and message. Throws CampaignError for an index not in the list.
void print_task_attempts(const std::string& list_path, const TaskList& list, int index,
                         std::ostream& out);

}  // namespace zelk
