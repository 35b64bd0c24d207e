// Planning a campaign: from cameras, an orbit or time range and a destination, the task list of
// one task per camera and chunk of orbits. A task is planned only when its camera has at least
// one frame of the planned readout mode in the listing window (orbital fractions -0.2 to 1.2) of
// one of its orbits, as zelk_qorm's own frame lister finds it with zelk_qorm's own reading of
// the options (-mode, -source, -digsource); the other tasks are left out and counted. With
// `missing`, a task is also left out when every map of it and every map's sidecar (the map's
// name with ".json" in place of ".fts.gz", in the destination) exist.
// Every value bound for the list or for zelk_qorm's command line is checked before anything is
// written: control characters, a destination zelk_qorm cannot be given, options it would cut or
// read as the campaign's own keywords, a range outside the orbit table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "campaign/campaign_tasks.h"
#include "time/time2.h"

namespace zelk {

class OrbitTable;
struct RunContext;

struct PlanRequest {
  std::vector<int> cameras;      // each 1..3
  std::string start;             // zelk_qorm time forms: orbit, orbit,fraction or YYYY_DOY_hhmmss
  std::string stop;              // end of the range (exclusive, as zelk_qorm's stop_time)
  std::string destination;       // an existing directory
  int orbits_per_task = 1;
  bool missing = false;
  std::vector<std::string> options;  // zelk_qorm options passed on
};

struct PlanResult {
  TaskList list;
  int without_frames = 0;  // tasks left out: no frame of their camera and mode in their windows
  int existing = 0;        // tasks left out by `missing`: every map and sidecar exists
};

// Reads a camera list "2" or "1,3". Throws CampaignError for an unknown camera.
std::vector<int> parse_cameras(const std::string& text);

// The map file name (without directory) of a camera and orbit: cNsky_ and the orbit start,
// rounded to the whole second, as YYYY_DOY_hhmmss, then ".fts.gz".
// `orbits` is the orbit table of $EPHEM.
std::string campaign_map_name(OrbitTable& orbits, int camera, std::int32_t orbit);

// The zelk_qorm argument that names directory `dir` as the destination: "-destination=" and the
// directory with every "-" doubled, the form in which zelk_qorm's keyword scanner reads a minus
// sign inside a value (a single "-" before a letter would start the next keyword). Throws
// CampaignError for a directory zelk_qorm cannot be given: empty; with a control character or a
// blank (a blank ends a keyword value); with "*" or "?" (wildcards to its file search); starting
// with "$" (read as a logical name); failing its file layer's path check (bvalidpath: folder
// names of letters, digits and - _ . , only); or longer than the keyword text holds
// (FOREIGN__KEYWORDS characters, "-destination=" and each "-" counted twice).
std::string qorm_destination_argument(const std::string& dir);

// Whether camera `camera` (1..3) has at least one frame of readout mode `mode` (0..2) in the
// listing window of `orbit` (fractions -0.2 to 1.2), listed as zelk_qorm lists it: from `source`
// ("ZELKDB?", "ZELKDC?" or a directory, as zelk_qorm resolved it), with day folders when
// `day_dirs`. Days of the window that no drive of the drives file covers, or whose drive has no
// root defined, are not listed (zelk_qorm stops on them). The list file is removed. The orbit
// and drives tables are those of `run`.
bool orbit_has_frames(RunContext& run, int camera, int mode, std::int32_t orbit, bool day_dirs,
                      const std::string& source);

// Builds the list. Throws CampaignError for an unknown camera, an empty or reversed range, a
// range outside the orbit table, a missing destination or one zelk_qorm cannot be given, a
// control character in any value, or a bad option; reads the orbit table (EPHEM) and the drives
// file. What zelk_qorm itself refuses at start (an option its scanner would cut, a missing
// source directory) stops the program with zelk_qorm's own message (exit status 2).
PlanResult plan_campaign(const PlanRequest& request);

}  // namespace zelk
