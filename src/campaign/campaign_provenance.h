// What made a campaign's map, and whether it would be made the same way now.
//
// zelk_qorm, run by the campaign with ZELK_PROVENANCE set, writes a record of its run (its
// version and build, command line, logical names, the non-frame files it read with their
// SHA-256, the frames it listed per orbit with their digest, counts of frames used and rejected,
// times, exit status and last message). From that record the runner writes, beside each map,
// a sidecar "cNsky_YYYY_DOY_hhmmss.json" (the record with the map's own name, SHA-256 and orbit,
// the campaign task and attempt, and the task's inputs keys), through a temporary name, fsync
// and rename, once the map is in place.
//
// A task's inputs key is the digest of four parts, each a SHA-256 in hexadecimal:
//   build    the build id of the program,
//   options  the task list's zelk_qorm options, in order,
//   cal      the path and SHA-256 of every non-frame input file the run read,
//   frames   per orbit, the digest of the listed frames' names, sizes and modification times.
// A task is stale when a part the user considers differs between its recorded keys and the keys
// it would have now (the same files hashed again, the same frame listing made again, this
// program's build id, the list's options).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "campaign/campaign_tasks.h"
#include "frame/frame_list.h"
#include "frame/frame_paths.h"
#include "support/json.h"

namespace zelk {

struct InputsKeys {
  std::string build, options, cal, frames;

  // The whole key: the digest of the four parts.
  std::string whole() const;
};

// Which parts make a task stale: `--stale-on build,cal,frames,options` (default
// cal,frames,options).
struct StaleOn {
  bool build = false, cal = true, frames = true, options = true;
};

// Reads "build,cal" etc.; throws CampaignError for an unknown part or an empty text.
StaleOn parse_stale_on(const std::string& text);

// The parts of `now` that differ from `recorded` among those `on` considers, by name
// ("cal,frames"); empty when the task is not stale.
std::string stale_parts(const InputsKeys& recorded, const InputsKeys& now, const StaleOn& on);

// The digest of a list's options (the options part of the key).
std::string options_key(const std::vector<std::string>& options);

// The keys recorded by a run: from zelk_qorm's record and the list's options.
InputsKeys recorded_keys(const Json& record, const std::vector<std::string>& options);

// Remembers file digests and frame listings within one process, so that a status over many
// tasks hashes each file and lists each orbit window once; the listings share one drives table
// and one set of names warned about, as a zelk_qorm run's do.
class KeyCache {
 public:
  std::string file_digest(const std::string& path);  // "" when the file cannot be read
  std::string listing_digest(const Json& listing);

 private:
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> listings_;
  FrameDrives drives_;
  FrameListNotes notes_;
};

// The keys the task of a sidecar (or record) would have now: its input files hashed again, its
// orbits' frames listed again, this program's build id and the list's current options. Only the
// parts `on` asks for are worked out; the others are copied from the recorded keys.
InputsKeys current_keys(const Json& record, const std::vector<std::string>& options,
                        const StaleOn& on, KeyCache& cache);

// The sidecar's path of a map path: ".fts.gz" replaced by ".json" (appended otherwise).
std::string sidecar_path(const std::string& map_path);

// Writes the sidecars of the maps of `task` that the run's record says it wrote; returns their
// map names. Throws CampaignError when one cannot be written.
std::vector<std::string> write_sidecars(const Json& record, const TaskList& list,
                                        const std::string& list_path, const CampaignTask& task,
                                        int attempt, const InputsKeys& keys);

// The sidecar of a map, parsed; throws CampaignError when it cannot be read or parsed.
Json read_sidecar(const std::string& path);
// The same from the sidecar's text held in memory; `path` names it in the messages.
Json read_sidecar_text(const std::string& text, const std::string& path);

// Writes `text` to `path` through a temporary name in the same folder, fsync and rename (and an
// fsync of the folder). Throws CampaignError naming `what` when it fails; leaves no temporary.
void write_file_atomically(const std::string& path, const std::string& text,
                           const std::string& what);

}  // namespace zelk
