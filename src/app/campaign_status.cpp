/*
 * Sorts a list's tasks by the last manifest record of their key into done, failed and not run,
 * looking at the manifest alone and not at maps on disk. campaign_status also gathers the failed
 * tasks into a list for a retry, and print_campaign_status writes the counts and failures as text.
 */
#include "app/campaign_status.h"

#include "app/campaign_manifest.h"

namespace zelk {

CampaignStatus campaign_status(const std::string& list_path, const TaskList& list) {
  CampaignStatus s;
  s.failed_tasks.destination = list.destination;
  s.failed_tasks.options = list.options;
  const auto last = last_records(read_manifest(campaign_folder(list_path)));
  for (const auto& t : list.tasks) {
    auto it = last.find(t.key());
    if (it == last.end()) {
      ++s.not_run;
    } else if (it->second.done()) {
      ++s.done;
    } else {
      ++s.failed;
      CampaignTask copy = t;
      // Renumbered from 1; the key does not contain the index and so stays the same.
      copy.index = static_cast<int>(s.failed_tasks.tasks.size()) + 1;
      s.failed_tasks.tasks.push_back(copy);
    }
  }
  return s;
}

void print_campaign_status(const std::string& list_path, const TaskList& list,
                           std::ostream& out) {
  const CampaignStatus s = campaign_status(list_path, list);
  out << "tasks " << list.tasks.size() << " done " << s.done << " failed " << s.failed
      << " not_run " << s.not_run << "\n";
  // Read again because CampaignStatus does not carry the records with their exit and message.
  const auto last = last_records(read_manifest(campaign_folder(list_path)));
  for (const auto& t : list.tasks) {
    auto it = last.find(t.key());
    if (it == last.end() || it->second.done()) continue;
    const ManifestRecord& r = it->second;
    out << "failed task " << t.index << " camera " << t.camera << " orbits " << t.first << "-"
        << t.last << " exit " << r.get("exit") << ": " << r.get("message") << "\n";
  }
}

}  // namespace zelk
