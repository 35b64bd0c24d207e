/*
 * Derives each task's state from its manifest records, its lock, the maps on disk and the inputs
 * keys. task_status reduces the records, which must be in file order, to the last start and the
 * last end, then runs its checks in a fixed order in which the first decisive one returns.
 * campaign_statuses reads the manifest once for the whole list and shares one KeyCache among the
 * tasks. Its result runs parallel to list.tasks, and tasks_in_states and print_campaign_status
 * pair the two by position, so neither may be reordered in between.
 */
#include "campaign/campaign_status.h"

#include <filesystem>
#include <map>

#include "campaign/campaign_lock.h"

namespace zelk {

namespace fs = std::filesystem;

const char* task_state_name(TaskState state) {
  switch (state) {
    case TaskState::done: return "done";
    case TaskState::empty: return "empty";
    case TaskState::failed: return "failed";
    case TaskState::running: return "running";
    case TaskState::killed: return "killed";
    case TaskState::stale: return "stale";
    case TaskState::missing: return "missing";
    case TaskState::not_run: return "not run";
  }
  // Reached only for a value outside the enumerators, so the caller still gets a printable string.
  return "?";
}

// A linear scan that copies the matches, fit for showing one task; campaign_statuses groups all
// records in one pass instead of calling this for each task.
std::vector<ManifestRecord> task_records(const std::vector<ManifestRecord>& all,
                                         const std::string& key) {
  std::vector<ManifestRecord> out;
  for (const auto& r : all) {
    if (r.get("key") == key) out.push_back(r);
  }
  return out;
}

namespace {

// Whether every map of the task and its sidecar exist; what is gone otherwise.
std::string gone(const TaskList& list, const CampaignTask& task) {
  // The error_code overloads of exists keep a file system error from leaving a status query as an
  // exception.
  std::error_code ec;
  for (const auto& m : task.maps) {
    const std::string path = list.destination + "/" + m;
    if (!fs::exists(path, ec)) return "map " + m + " is gone";
    if (!fs::exists(sidecar_path(path), ec)) {
      return "sidecar " + fs::path(sidecar_path(path)).filename().string() + " is gone";
    }
  }
  return {};
}

// Filled by position: build, options, cal, frames. The fallback in staleness fills the same type
// in the same order, so both must change together.
InputsKeys keys_of_record(const ManifestRecord& r) {
  return {r.get("key_build"), r.get("key_options"), r.get("key_cal"), r.get("key_frames")};
}

// "cal,frames changed" of a done task, or empty when it is not stale. The first map's sidecar
// says what the run read. Throws CampaignError when the sidecar cannot be read.
std::string staleness(const TaskList& list, const CampaignTask& task, const ManifestRecord& end,
                      const StatusOptions& options, KeyCache& cache) {
  // front() needs at least one map, which the list reader ensures by asking for one name per orbit
  // of a range that is not reversed. The caller has already found this sidecar on disk through
  // gone().
  const Json side = read_sidecar(sidecar_path(list.destination + "/" + task.maps.front()));
  InputsKeys recorded = keys_of_record(end);
  // The four parts are used only when whole() of them equals the inputs_key in the same record;
  // otherwise they are replaced as a set, never mixed with the sidecar's.
  if (recorded.whole() != end.get("inputs_key")) {
    // An end record without keys (an older campaign): the sidecar's keys.
    const Json& k = side["keys"];
    // A part that is not a string reads as empty text instead of being converted.
    auto text = [&k](const char* n) {
      return k[n].is_string() ? k[n].as_string() : std::string();
    };
    recorded = {text("build"), text("options"), text("cal"), text("frames")};
  }
  const InputsKeys now = current_keys(side, list.options, options.stale_on, cache);
  const std::string parts = stale_parts(recorded, now, options.stale_on);
  return parts.empty() ? std::string() : parts + " changed";
}

}  // namespace

TaskStatus task_status(const std::string& folder, const TaskList& list, const CampaignTask& task,
                       const std::vector<ManifestRecord>& records, const StatusOptions& options,
                       KeyCache& cache) {
  TaskStatus s;
  std::string last_start_attempt;
  // Both pointers refer into `records`, which stays unchanged for the whole call.
  const ManifestRecord* last_start = nullptr;
  const ManifestRecord* last_end = nullptr;
  for (const auto& r : records) {
    if (r.start()) {
      ++s.attempts;
      last_start = &r;
      last_start_attempt = r.get("attempt");
    } else {
      last_end = &r;
    }
  }
  // The lock comes before the records because a running attempt has a start record and no end yet,
  // which the next check would report as killed. The attempts are already counted by then, so a
  // running task shows them too.
  if (const auto holder = options.check_lock ? task_lock_holder(folder, task.key())
                                             : std::nullopt) {
    s.state = TaskState::running;
    s.detail = *holder;
    return s;
  }
  // Attempts are matched by their number, not by mere presence of an end record. Records start 1,
  // end 1, start 2 leave last_start_attempt "2" and a last end of attempt "1", so the task is
  // killed although an older attempt ended. An end record with no start at all passes on to the
  // status checks.
  if (last_start != nullptr &&
      (last_end == nullptr || last_end->get("attempt") != last_start_attempt)) {
    s.state = TaskState::killed;
    s.detail = "attempt " + last_start_attempt + " begun " + last_start->get("time") + " on " +
               last_start->get("host") + " (pid " + last_start->get("pid") +
               (last_start->get("slurm").empty() ? "" : ", Slurm " + last_start->get("slurm")) +
               ") left no end record";
    return s;
  }
  // No start can be left here either, since a start without an end returned above; the state keeps
  // its default, not_run, with 0 attempts.
  if (last_end == nullptr) return s;  // not run
  const ManifestRecord& r = *last_end;
  const std::string& status = r.get("status");
  s.detail = r.get("message");
  if (status == "failed") {
    s.state = TaskState::failed;
    s.detail = "exit " + r.get("exit") + ": " + r.get("message");
  } else if (status == "killed") {
    s.state = TaskState::killed;
  } else if (status == "empty" || (status == "done" && r.get("exit") == "3")) {
    // An end record saying "done" with exit 3 lands here as well, so this branch must stay ahead
    // of the plain "done" one. The reason, when there is one, replaces the message as the detail.
    s.state = TaskState::empty;
    if (!r.get("reason").empty()) s.detail = r.get("reason");
  } else if (status == "done") {
    // Files are checked before staleness, because staleness reads the first map's sidecar.
    const std::string what = gone(list, task);
    if (!what.empty()) {
      s.state = TaskState::missing;
      s.detail = what;
    } else {
      // Done is provisional: the staleness check may still turn it into stale or missing. With
      // check_stale off it stands as soon as the files exist.
      s.state = TaskState::done;
      if (options.check_stale) {
        try {
          const std::string stale = staleness(list, task, r, options, cache);
          if (!stale.empty()) {
            s.state = TaskState::stale;
            s.detail = stale;
          }
        } catch (const CampaignError& e) {
          // A sidecar that says nothing readable is as good as gone.
          s.state = TaskState::missing;
          s.detail = std::string(e.what()) + ": " + e.status();
        }
      }
    }
  } else {
    // An unrecognised status counts as failed, so it shows up in the listing and makes
    // print_campaign_status return 1.
    s.state = TaskState::failed;
    s.detail = "unknown status \"" + status + "\" in the manifest";
  }
  return s;
}

std::vector<TaskStatus> campaign_statuses(const std::string& list_path, const TaskList& list,
                                          const StatusOptions& options) {
  const std::string folder = campaign_folder(list_path);
  const auto all = read_manifest(folder);
  std::map<std::string, std::vector<ManifestRecord>> by_key;
  // Appending keeps file order within each key, as task_status requires. Records of keys that are
  // not in this list are grouped but never looked up.
  for (const auto& r : all) by_key[r.get("key")].push_back(r);
  KeyCache cache;
  std::vector<TaskStatus> out;
  // A named empty vector lets the conditional below yield a reference either way, so no task's
  // records are copied.
  static const std::vector<ManifestRecord> none;
  for (const auto& t : list.tasks) {
    auto it = by_key.find(t.key());
    out.push_back(task_status(folder, list, t, it == by_key.end() ? none : it->second, options,
                              cache));
  }
  return out;
}

TaskList tasks_in_states(const TaskList& list, const std::vector<TaskStatus>& statuses,
                         const std::vector<TaskState>& states) {
  TaskList out;
  out.destination = list.destination;
  out.options = list.options;
  // Stops at the shorter of the two vectors, so a task without a status is left out.
  for (std::size_t i = 0; i < list.tasks.size() && i < statuses.size(); ++i) {
    bool wanted = false;
    for (TaskState s : states) wanted = wanted || statuses[i].state == s;
    if (!wanted) continue;
    CampaignTask copy = list.tasks[i];
    // Only the index changes: if tasks 2 and 5 are picked, they become 1 and 2. Camera and orbits
    // stay, and with them the key that ties the new list to the old records.
    copy.index = static_cast<int>(out.tasks.size()) + 1;
    out.tasks.push_back(copy);
  }
  return out;
}

int print_campaign_status(const TaskList& list, const std::vector<TaskStatus>& statuses,
                          std::ostream& out) {
  // operator[] creates a zero for a state no task has, so every count below can be printed without
  // a lookup test.
  std::map<TaskState, int> count;
  for (const auto& s : statuses) ++count[s.state];
  // The label here is not_run, one word, while the task lines below use task_state_name, which
  // gives "not run".
  out << "tasks " << list.tasks.size() << " done " << count[TaskState::done] << " empty "
      << count[TaskState::empty] << " failed " << count[TaskState::failed] << " running "
      << count[TaskState::running] << " killed " << count[TaskState::killed] << " stale "
      << count[TaskState::stale] << " missing " << count[TaskState::missing] << " not_run "
      << count[TaskState::not_run] << "\n";
  for (std::size_t i = 0; i < list.tasks.size() && i < statuses.size(); ++i) {
    const TaskStatus& s = statuses[i];
    if (s.state == TaskState::done) continue;
    const CampaignTask& t = list.tasks[i];
    out << task_state_name(s.state) << " task " << t.index << " camera " << t.camera
        << " orbits " << t.first << "-" << t.last;
    if (!s.detail.empty()) out << ": " << s.detail;
    out << "\n";
  }
  // Tested first, so one failed task outweighs any number of stale or unfinished ones: 8 done, 1
  // failed and 1 running give 1.
  if (count[TaskState::failed] + count[TaskState::killed] + count[TaskState::empty] +
          count[TaskState::missing] > 0) {
    return 1;
  }
  // Only done, stale, running and not run can remain here: 9 done and 1 stale give 3. With no
  // statuses at all, 0 equals 0 and the result is 0.
  return count[TaskState::done] == static_cast<int>(statuses.size()) ? 0 : 3;
}

void print_task_attempts(const std::string& list_path, const TaskList& list, int index,
                         std::ostream& out) {
  // Checked while still an int, before the subtraction and the cast to an unsigned subscript.
  if (index < 1 || index > static_cast<int>(list.tasks.size())) {
    throw CampaignError(std::to_string(index), "no such task in " + list_path);
  }
  const CampaignTask& t = list.tasks[std::size_t(index - 1)];
  const std::string folder = campaign_folder(list_path);
  const auto records = task_records(read_manifest(folder), t.key());
  out << "task " << t.index << " " << t.key() << " camera " << t.camera << " orbits " << t.first
      << "-" << t.last << " maps";
  for (const auto& m : t.maps) out << " " << m;
  out << "\n";
  int shown = 0;
  for (const auto& r : records) {
    ++shown;
    if (r.start()) {
      out << "attempt " << r.get("attempt") << " begun " << r.get("time") << " host "
          << r.get("host") << " pid " << r.get("pid");
      if (!r.get("slurm").empty()) out << " slurm " << r.get("slurm");
      out << " log " << r.get("log") << "\n";
    } else {
      // An end record may lack an attempt number; it is shown as "-".
      out << "attempt " << (r.get("attempt").empty() ? "-" : r.get("attempt")) << " ended "
          << r.get("time") << " " << r.get("status") << " exit " << r.get("exit");
      if (!r.get("wall_s").empty()) {
        out << " wall " << r.get("wall_s") << " s cpu " << r.get("cpu_s") << " s peak "
            << r.get("peak_mb") << " MB";
      }
      if (!r.get("frames").empty()) out << " frames " << r.get("frames");
      out << ": " << (r.get("reason").empty() ? r.get("message") : r.get("reason")) << "\n";
    }
  }
  if (shown == 0) out << "no attempt yet\n";
  KeyCache cache;
  // The default options check both the lock and staleness, so showing one task may hash files.
  const TaskStatus s = task_status(folder, list, t, records, StatusOptions{}, cache);
  out << "state " << task_state_name(s.state);
  // The detail of a done task is just its last message, which the attempt lines above draw on
  // already.
  if (!s.detail.empty() && s.state != TaskState::done) out << ": " << s.detail;
  out << "\n";
}

}  // namespace zelk
