// The campaign manifest: the history of every attempt at every task, one line appended to
// "manifest.txt" in the campaign folder per event. A line is tab-separated name=value fields
// (values hold no tab or line feed). Each attempt appends two records:
//   event=start  time host pid slurm list task key attempt log
//                (written before zelk_qorm starts: an attempt without an end record was killed)
//   event=end    time host pid slurm list task key attempt camera first last status exit
//                message maps frames wall_s cpu_s peak_mb quicklook inputs_key key_build key_cal
//                key_frames key_options
// status is "done" (every map of the task written, each with its sidecar), "empty" (the run
// found no frames to make some map of, or exit 3), "failed" or "killed" (the runner was stopped
// by a signal while the attempt ran). Records of older campaigns have no event (they are end
// records) and may say "done" for a run that made no map.
// Appends take an exclusive lock on the file and write the line with one write call on a
// descriptor opened with O_APPEND, so many processes (Slurm array elements on several hosts
// sharing the folder) may append at once without interleaving.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelk {

inline constexpr const char* CAMPAIGN__MANIFEST = "manifest.txt";

struct ManifestRecord {
  std::map<std::string, std::string> fields;

  const std::string& get(const std::string& name) const;
  void set(const std::string& name, const std::string& value);
  bool done() const { return get("status") == "done"; }
  // A start record (an attempt begun); every other record is an end record.
  bool start() const { return get("event") == "start"; }
};

// The line of a record (fields in the order above, then any others), without line feed.
std::string manifest_line(const ManifestRecord& r);
ManifestRecord parse_manifest_line(const std::string& line);

// Appends a record to folder/manifest.txt; throws CampaignError when it cannot.
void append_manifest(const std::string& folder, const ManifestRecord& r);

// All records of folder/manifest.txt in file order (none when there is no manifest).
std::vector<ManifestRecord> read_manifest(const std::string& folder);
// The records of a manifest's text held in memory, read the same way.
std::vector<ManifestRecord> read_manifest_text(const std::string& text);

// The last end record of each task key (start records left out).
std::map<std::string, ManifestRecord> last_records(const std::vector<ManifestRecord>& records);

}  // namespace zelk
