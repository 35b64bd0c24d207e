// The campaign manifest: one record per task run (or found done), one line appended to
// "manifest.txt" in the campaign folder. A line is tab-separated name=value fields (values hold
// no tab or line feed):
//   time host pid list task key camera first last status exit message maps frames wall_s cpu_s
//   peak_mb quicklook
// status is "done" (zelk_qorm exit 1 or 3, or every map already there: exit "none") or
// "failed". Appends take an exclusive lock on the file and write the line with one write call
// on a descriptor opened with O_APPEND, so many processes (Slurm array elements on several
// hosts sharing the folder) may append at once without interleaving.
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
};

// The line of a record (fields in the order above, then any others), without line feed.
std::string manifest_line(const ManifestRecord& r);
ManifestRecord parse_manifest_line(const std::string& line);

// Appends a record to folder/manifest.txt; throws CampaignError when it cannot.
void append_manifest(const std::string& folder, const ManifestRecord& r);

// All records of folder/manifest.txt in file order (none when there is no manifest).
std::vector<ManifestRecord> read_manifest(const std::string& folder);

// The last record of each task key.
std::map<std::string, ManifestRecord> last_records(const std::vector<ManifestRecord>& records);

}  // namespace zelk
