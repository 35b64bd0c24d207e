// Planning a campaign: from cameras, an orbit or time range and a destination, the task list of
// one task per camera and chunk of orbits. A task none of whose orbits has a day folder of its
// frames (days of fractions -0.2 to 1.2) on any drive is left out and counted; with `missing`,
// so is a task all of whose maps exist already.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/campaign_tasks.h"
#include "time/time2.h"

namespace zelk {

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
  int without_frames = 0;  // tasks left out: no day folder of their frames
  int existing = 0;        // tasks left out by `missing`: every map exists
};

// Reads a camera list "2" or "1,3". Throws CampaignError for an unknown camera.
std::vector<int> parse_cameras(const std::string& text);

// The map file name (without directory) of a camera and orbit: cNsky_ and the orbit start,
// rounded to the whole second, as YYYY_DOY_hhmmss, then ".fts.gz".
std::string campaign_map_name(int camera, std::int32_t orbit);

// Whether the frames of `camera` in `orbit` have at least one day folder, in `source` ("ZELKDB?",
// "ZELKDC?" or a directory with day folders).
bool orbit_has_day_folder(int camera, std::int32_t orbit, const std::string& source);

// Builds the list. Throws CampaignError for an unknown camera, an empty or reversed range, a
// missing destination or a bad option; reads the orbit table (EPHEM) and the drives file.
PlanResult plan_campaign(const PlanRequest& request);

}  // namespace zelk
