// The state of a campaign from its manifest: for each task of a list, the last record of its
// key says done or failed; a task without a record is not run yet. Failed tasks may be written
// as a new task list (same destination and options) to retry them; the retry list's tasks keep
// their keys, so its records count for the original list too.
#pragma once

#include <ostream>
#include <string>

#include "app/campaign_tasks.h"

namespace zelk {

struct CampaignStatus {
  int done = 0;
  int failed = 0;
  int not_run = 0;
  TaskList failed_tasks;  // the failed tasks, renumbered, with the list's destination and options
};

CampaignStatus campaign_status(const std::string& list_path, const TaskList& list);

// Writes the summary: a line of counts, then one line per failed task with its exit status and
// last message line.
void print_campaign_status(const std::string& list_path, const TaskList& list,
                           std::ostream& out);

}  // namespace zelk
