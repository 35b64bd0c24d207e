/*
 * Turns a planning request into a list of tasks. plan_campaign checks the request, converts start
 * and stop to whole orbits, and cuts that range into chunks for each camera; it then asks
 * campaign_map_name for the expected files and orbit_has_day_folder for the frames to decide which
 * chunks stay. Both helpers get their times from the orbit table, and the drives table is loaded
 * when a drive source first needs it.
 */
#include "app/campaign_plan.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "app/run_settings.h"
#include "frame/frame_paths.h"
#include "orbit/orbit_table.h"
#include "time/time_text.h"

namespace zelk {

namespace {

// zelk_qorm options that the task itself sets (camera, range, destination) or that change what
// a task is (one map for the whole range).
constexpr const char* kReserved[] = {"-camera", "-start_time", "-stop_time", "-orbits",
                                     "-destination", "-onesky", "-help", "-version",
                                     "-dumpversion", "-overwrite"};

// Rounds halves away from zero, as the main loop does for orbit numbers.
std::int32_t round_orbit(double x) { return static_cast<std::int32_t>(std::round(x)); }

// Joins orbit number and fraction into one number, so orbit 1000 at fraction 0.25 gives 1000.25,
// which the planner then rounds.
double orbit_position(const std::string& text) {
  const time2 t = zelk_foreign_orbit_time(4, text);
  std::int32_t orbit = 0;
  double fraction = 0.0;
  time2 copy = t;
  zelk_orbit2(copy, orbit, fraction);
  return orbit + fraction;
}

// The first match wins. The '=' is part of the comparison, so a longer option name with the same
// beginning does not match; an absent option and an empty value both give an empty string.
std::string option_value(const std::vector<std::string>& options, const std::string& name) {
  for (const auto& o : options) {
    if (o.rfind(name + "=", 0) == 0) return o.substr(name.size() + 1);
  }
  return {};
}

}  // namespace

std::vector<int> parse_cameras(const std::string& text) {
  std::vector<int> cameras;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (part != "1" && part != "2" && part != "3") {
      throw CampaignError("camera", "unknown camera \"" + part + "\" (1, 2 or 3)");
    }
    const int c = part[0] - '0';
    // Repeats are dropped and the given order is kept: "3,1,3" gives 3, 1. A repeated camera would
    // otherwise plan the same maps twice.
    bool seen = false;
    for (int k : cameras) seen = seen || k == c;
    if (!seen) cameras.push_back(c);
  }
  if (cameras.empty()) throw CampaignError("camera", "no camera given (1, 2 or 3)");
  return cameras;
}

std::string campaign_map_name(int camera, std::int32_t orbit) {
  time2 t;
  zelk_orbit_time2(orbit, 0.0, t);
  // The map's origin is the orbit start to the whole second, as the map writer names it.
  const std::int32_t unit = time2units() / 86400;
  // `unit` is the number of time units in a second. If it were 1000, a time of day of 12600 would
  // round to 13 and become 13000.
  t.tod = static_cast<std::int32_t>(std::round(double(t.tod) / unit)) * unit;
  // Rounding up can bring the time of day to a full day, so the time is standardized before it is
  // turned into text.
  t = time2standardize(t);
  return "c" + std::to_string(camera) + "sky_" + ctime2str("ZELK", t) + ".fts.gz";
}

// Tests each day the extended orbit touches, so an orbit across midnight looks in two day folders.
// One folder is enough for true, even when the other day has none.
bool orbit_has_day_folder(int camera, std::int32_t orbit, const std::string& source) {
  time2 lo, hi;
  zelk_orbit_time2(orbit, FORBIT_EXT[0], lo);
  zelk_orbit_time2(orbit, FORBIT_EXT[1], hi);
  lo = time2standardize(lo);
  hi = time2standardize(hi);
  const bool drives = source.empty() || source == SOURCE_DRIVES_B || source == SOURCE_DRIVES_C;
  const std::string prefix = source == SOURCE_DRIVES_C ? "ZELKDC" : "ZELKDB";
  FrameDrives& table = frame_drives();
  if (drives && table.BINIT) table.load();
  for (std::int32_t day = lo.day; day <= hi.day; ++day) {
    const time2 t{day, 0};
    std::string root;
    if (drives) {
      const int k = table.find(t);
      // Days on no drive (0), or on a drive whose variable is not set, are skipped; a later day
      // may still be found.
      if (k == 0) continue;
      const char* value = std::getenv((prefix + std::to_string(k)).c_str());
      if (value == nullptr) continue;
      root = value;
    } else {
      root = source;
    }
    const std::string folder =
        root + "/" + ctime2str("YYYY_DOY", t) + "/c" + std::to_string(camera);
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
  }
  return false;
}

PlanResult plan_campaign(const PlanRequest& r) {
  if (r.cameras.empty()) throw CampaignError("camera", "no camera given (--camera 1, 2 or 3)");
  if (r.start.empty() || r.stop.empty()) {
    throw CampaignError("range", "give the orbit or time range with --start and --stop");
  }
  if (r.orbits_per_task < 1) throw CampaignError("orbits-per-task", "must be 1 or more");
  std::error_code ec;
  if (r.destination.empty() || !std::filesystem::is_directory(r.destination, ec)) {
    throw CampaignError(r.destination.empty() ? "destination" : r.destination,
                        "destination does not exist");
  }
  for (const auto& o : r.options) {
    if (o.empty() || o[0] != '-') {
      throw CampaignError(o, "zelk_qorm options start with - (positional arguments are not passed on)");
    }
    // Compares the name before '=' exactly, so "-camera" and "-camera=2" are both refused.
    for (const char* reserved : kReserved) {
      const std::string name = o.substr(0, o.find('='));
      if (name == reserved) {
        throw CampaignError(o, "set by the campaign itself; not passed on");
      }
    }
  }
  // Both ends round to the nearest orbit and the stop is exclusive: 1000 to 1010 plans orbits 1000
  // to 1009, while a start of 1000.5 begins at 1001.
  const std::int32_t first = round_orbit(orbit_position(r.start));
  const std::int32_t last = round_orbit(orbit_position(r.stop)) - 1;
  if (last < first) {
    throw CampaignError("range", "empty or reversed range: " + r.start + " to " + r.stop +
                                     " holds no orbit (the stop is exclusive)");
  }
  std::string source = option_value(r.options, "-source");
  // A source "$NAME" is replaced by that environment variable for the folder check only; the
  // options in the list keep the text as given. An unset variable leaves the source empty, which
  // selects the ZELKDB drives.
  if (!source.empty() && source[0] == '$') {
    const char* v = std::getenv(source.substr(1).c_str());
    source = v ? v : "";
  }

  bool digsource = false;
  for (const auto& o : r.options) digsource = digsource || o.rfind("-digsource", 0) == 0;
  const bool flat_source = !source.empty() && source != SOURCE_DRIVES_B &&
                           source != SOURCE_DRIVES_C && !digsource;

  PlanResult result;
  // The absolute path keeps the list valid from another working directory. canonical needs an
  // existing path, which the check above has established.
  result.list.destination = std::filesystem::canonical(r.destination).string();
  result.list.options = r.options;
  for (int camera : r.cameras) {
    // With orbits 1000 to 1009 and 4 per task the chunks are 1000-1003, 1004-1007 and 1008-1009:
    // the last one is cut at the end of the range.
    for (std::int32_t a = first; a <= last; a += r.orbits_per_task) {
      CampaignTask t;
      t.camera = camera;
      t.first = a;
      t.last = std::min<std::int64_t>(std::int64_t(a) + r.orbits_per_task - 1, last);
      bool frames = false;
      bool all_exist = true;
      for (std::int32_t o = t.first; o <= t.last; ++o) {
        // Names are gathered for every orbit of the chunk, while the folder search stops at the
        // first orbit that has frames.
        t.maps.push_back(campaign_map_name(camera, o));
        // A source without day folders (no -digsource) holds its frames directly: not checked.
        frames = frames || flat_source || orbit_has_day_folder(camera, o, source);
        all_exist = all_exist &&
                    std::filesystem::exists(result.list.destination + "/" + t.maps.back(), ec);
      }
      // Tested before `missing`, so a task left out is counted under one reason only.
      if (!frames) {
        ++result.without_frames;
        continue;
      }
      // One absent map keeps the whole task, including the orbits whose maps are already there.
      if (r.missing && all_exist) {
        ++result.existing;
        continue;
      }
      // Numbered after the filters, so indexes run from 1 without gaps across all cameras.
      t.index = static_cast<int>(result.list.tasks.size()) + 1;
      result.list.tasks.push_back(std::move(t));
    }
  }
  return result;
}

}  // namespace zelk
