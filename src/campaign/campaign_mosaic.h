// Mosaics of a campaign: the maps of its done tasks combined by zelk_mosaic into one sky, made in
// parts (each part one zelk_mosaic process that writes one band of the sky) and then merged into
// the mosaic, which is byte-identical (DATE aside) to one whole zelk_mosaic run on the same maps.
// Locally the parts run as child processes, up to `jobs` at once, then the merge; on Slurm the
// parts are the elements of a job array and the merge a job that waits for it (afterok). The
// input maps are named in a list file of a scratch folder inside the campaign folder
// ("mosaic_scratch.XXXXXX", also holding the parts), so command lines stay short whatever the
// number of maps; a local run removes that folder on every path, the Slurm merge job after the
// merge. Every value is checked before anything is written: bad input leaves nothing behind.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "campaign/campaign_tasks.h"

namespace zelk {

// Parts when none are asked for. Each part decompresses every input map once, so more parts
// cost more CPU in all and gain wall time only while the combination outweighs the reading.
inline constexpr int MOSAIC__DEFAULT_PARTS = 4;
// The most parts of one mosaic (array elements or local processes).
inline constexpr int MOSAIC__MAX_PARTS = 256;
// Peak memory of one zelk_mosaic process, in GB: its bound (the sky is processed in bands)
// with a margin.
inline constexpr double MOSAIC__PROCESS_GB = 2.5;

struct MosaicRequest {
  std::string out;       // the mosaic file (…fts.gz); its folder must exist
  std::string combine;   // median, mean or clipped; empty: zelk_mosaic's default (median)
  std::string clip;      // K of clipped (a positive number); empty: zelk_mosaic's default
  std::string healpix;   // NSIDE (a power of 2 up to 2048); empty: no HEALPix map
  int parts = 0;         // 0: MOSAIC__DEFAULT_PARTS
  int jobs = 0;          // local part processes at once; 0: default_jobs(MOSAIC__PROCESS_GB)
  // Slurm only.
  std::string partition;   // empty: the cluster's default
  std::string time_limit;  // empty: from the number of maps
  int mem_mb = 0;          // 0: from MOSAIC__PROCESS_GB
};

// The absolute paths of the maps of the list's done tasks, in list order. A stale task counts as
// done (its maps are whole; staleness is not worked out, which would hash every input); a task
// running now does not. `done_tasks` is set to the number of done tasks.
std::vector<std::string> campaign_mosaic_inputs(const std::string& list_path,
                                                const TaskList& list, int& done_tasks);

// Checks the request before anything is written: the output name (ends in .fts.gz, in an
// existing writable folder, not a folder itself, no control character), the combination, the
// clip factor, NSIDE, parts and jobs. Throws CampaignError naming the value.
void check_mosaic_request(const MosaicRequest& request);

// The zelk_mosaic arguments (program first) shared by every part and the merge: --out (absolute),
// the combination options and --list `map_list`.
std::vector<std::string> mosaic_arguments(const std::string& program, const MosaicRequest& request,
                                          const std::string& map_list);

// Makes the mosaic on this machine from `maps` (absolute paths): the parts, then the merge.
// Writes "parts N jobs J" and "mosaic PATH" (and "healpix PATH") to `out`. Throws CampaignError
// (exit status 2) when a part or the merge fails, with the last line of its output, or when the
// run is stopped by SIGTERM or SIGINT (the processes under way are stopped first); the scratch
// folder is removed in every case.
void make_campaign_mosaic(const std::string& list_path, const std::vector<std::string>& maps,
                          const MosaicRequest& request, std::ostream& out);

// The text of the array script (element K runs part K of `parts`) and of the merge script, for
// zelk_mosaic at `program`, the input list `map_list` and the scratch folder `scratch`. Throws
// CampaignError for a value that cannot be written into a script.
struct MosaicScripts {
  std::string array;
  std::string merge;
};
MosaicScripts mosaic_slurm_scripts(const std::string& list_path, std::size_t maps,
                                   const MosaicRequest& request, const std::string& program,
                                   const std::string& map_list, const std::string& scratch);

// Writes the scratch folder (its list of maps) and the two scripts beside the list
// ("<list>.mosaic.sbatch", "<list>.mosaic_merge.sbatch"); with `submit`, submits the array and
// then the merge with --dependency=afterok:<array job>. Writes "parts N", "scratch DIR",
// "script PATH", "merge_script PATH" and, when submitted, "job ID" and "merge_job ID" to `out`.
void write_campaign_mosaic_scripts(const std::string& list_path,
                                   const std::vector<std::string>& maps,
                                   const MosaicRequest& request, bool submit, std::ostream& out);

}  // namespace zelk
