// Task locks: the file locks/<task key>.lock in the campaign folder, held (flock, exclusive) by
// the runner of the task's attempt and by its zelk_qorm child, which inherits the descriptor;
// the lock ends with the last of the two, so a dead runner whose child still writes a map still
// holds it. While held, the file's text names the holder ("host=... pid=... attempt=N since=...
// slurm=JOB_INDEX"), for `status` to show who runs the task; a free lock's text is stale and
// means nothing.
#pragma once

#include <optional>
#include <string>

namespace zelk {

// Takes the lock of task `key`: waits for it when `wait`, else returns -1 when another process
// holds it. Returns the descriptor (closed on exec; the caller hands it to its child itself).
// Throws CampaignError when the lock file cannot be opened.
int take_task_lock(const std::string& folder, const std::string& key, bool wait);

// Writes the holder's text into the lock file (whole, replacing what was there).
void describe_task_lock(int fd, const std::string& holder);

// The holder's text when the lock of `key` is held now; nothing when it is free or has no file.
std::optional<std::string> task_lock_holder(const std::string& folder, const std::string& key);

}  // namespace zelk
