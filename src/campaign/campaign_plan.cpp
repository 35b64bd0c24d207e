#include "campaign/campaign_plan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "app/run_context.h"
#include "app/run_settings.h"
#include "campaign/campaign_provenance.h"
#include "frame/frame_list.h"
#include "frame/frame_paths.h"
#include "orbit/orbit_table.h"
#include "os/file_name_parts.h"
#include "os/logical_names.h"
#include "os/os_hooks.h"
#include "support/keyword_scanner.h"
#include "time/time_text.h"

namespace zelk {

namespace {

namespace fs = std::filesystem;

// zelk_qorm keywords that the task itself sets (camera, range, destination) or that change what
// a task is (one map for the whole range, a request instead of a run, maps overwritten).
constexpr const char* kReserved[] = {"-camera", "-start_time", "-stop_time", "-orbits",
                                     "-destination", "-onesky", "-help", "-version",
                                     "-dumpversion", "-overwrite"};
// The switches among them, as zelk_qorm's scanner finds them: abbreviations included (-ones).
constexpr const char* kReservedSwitches[] = {"onesky", "help", "version", "dumpversion",
                                             "overwrite"};

// The orbit nearest to a zelk_qorm time text (halves away from zero, as the main loop rounds).
// Stops the program for a text zelk_qorm would refuse.
std::int64_t nearest_orbit(OrbitTable& orbits, const std::string& text) {
  const time2 t = zelk_foreign_orbit_time(4, orbits, text);
  std::int32_t orbit = 0;
  double fraction = 0.0;
  orbits.zelk_orbit2(t, orbit, fraction);
  return static_cast<std::int64_t>(std::round(orbit + fraction));
}

// The wider of the decimal texts of two orbit numbers.
std::string wider(std::int64_t a, std::int64_t b) {
  const std::string x = std::to_string(a), y = std::to_string(b);
  return x.size() >= y.size() ? x : y;
}

// Refuses what is no zelk_qorm keyword option, or is one the campaign sets itself.
void check_option(const std::string& o) {
  refuse_control_characters("option", o);
  // "-5" or "--x" would reach zelk_qorm as a positional word (its calibration pattern file).
  if (o.size() < 2 || o[0] != CSWITCH || (o[1] >= '0' && o[1] <= '9') || o[1] == CSWITCH) {
    throw CampaignError(o, "zelk_qorm options start with - and a name (positional arguments "
                           "are not passed on)");
  }
  const std::string name = o.substr(0, o.find('='));
  for (const char* reserved : kReserved) {
    if (name == reserved) throw CampaignError(o, "set by the campaign itself; not passed on");
  }
}

// The arguments of a task as the runner builds them, without the program name.
std::vector<std::string> task_words(int camera, const std::string& start, const std::string& stop,
                                    const std::string& destination_argument,
                                    const std::vector<std::string>& options) {
  std::vector<std::string> words = {"-camera=" + std::to_string(camera), "-start_time=" + start,
                                    "-stop_time=" + stop, destination_argument};
  words.insert(words.end(), options.begin(), options.end());
  return words;
}

// Refuses a command line that does not fit zelk_qorm's command text and keyword text (every word
// here is a keyword, each kept with its "-").
void check_command_length(const std::vector<std::string>& words) {
  std::size_t command = 0, keywords = 0;
  for (const auto& w : words) {
    command += (command > 0 ? 1 : 0) + w.size();
    keywords += w.size();
  }
  if (keywords > FOREIGN__KEYWORDS || command > FOREIGN__COMMAND) {
    throw CampaignError("options", "zelk_qorm's command line would be too long: " +
                                       std::to_string(keywords) + " characters of keywords (room "
                                       "for " + std::to_string(FOREIGN__KEYWORDS) +
                                       "; each - of the destination counts twice)");
  }
}

// A stretch of a listing window whose days zelk_qorm's lister can walk.
struct Window {
  time2 lo, hi;
};

// The stretches of [lo, hi] whose days have a drive with a defined root (all of it for a
// directory source): zelk_qorm stops on a day without one, so the lister is not asked for it.
std::vector<Window> listable_windows(FrameDrives& table, const time2& lo, const time2& hi,
                                     bool day_dirs, const std::string& source) {
  const bool drives = source.empty() || source == SOURCE_DRIVES_B || source == SOURCE_DRIVES_C;
  if (!drives) return {{lo, hi}};
  if (table.BINIT) table.load();
  const std::string prefix = source == SOURCE_DRIVES_C ? "ZELKDC" : "ZELKDB";
  const auto covered = [&](std::int32_t day) {
    const int k = table.find(time2{day, 0});
    return k != 0 && !getlogical(prefix + std::to_string(k)).empty();
  };
  const time2 a = time2standardize(lo), b = time2standardize(hi);
  // Without day folders every day lists the same folder: the first day's drive decides.
  if (!day_dirs) return covered(a.day) ? std::vector<Window>{{lo, hi}} : std::vector<Window>{};
  std::vector<Window> out;
  for (std::int32_t day = a.day; day <= b.day; ++day) {
    if (!covered(day)) continue;
    std::int32_t last = day;
    while (last < b.day && covered(last + 1)) ++last;
    out.push_back({day == a.day ? lo : time2{day, 0},
                   last == b.day ? hi : time2{last, time2units() - 1}});
    day = last;
  }
  return out;
}

}  // namespace

std::vector<int> parse_cameras(const std::string& text) {
  std::vector<int> cameras;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (part != "1" && part != "2" && part != "3") {
      throw CampaignError("camera", "unknown camera \"" + printable(part) + "\" (1, 2 or 3)");
    }
    const int c = part[0] - '0';
    bool seen = false;
    for (int k : cameras) seen = seen || k == c;
    if (!seen) cameras.push_back(c);
  }
  if (cameras.empty()) throw CampaignError("camera", "no camera given (1, 2 or 3)");
  return cameras;
}

std::string campaign_map_name(OrbitTable& orbits, int camera, std::int32_t orbit) {
  time2 t;
  orbits.zelk_orbit_time2(orbit, 0.0, t);
  // The map's origin is the orbit start to the whole second, as the map writer names it.
  const std::int32_t unit = time2units() / 86400;
  t.tod = static_cast<std::int32_t>(std::round(double(t.tod) / unit)) * unit;
  t = time2standardize(t);
  return "c" + std::to_string(camera) + "sky_" + ctime2str("ZELK", t) + ".fts.gz";
}

std::string qorm_destination_argument(const std::string& dir) {
  const auto refuse = [&](const std::string& why) {
    throw CampaignError("destination",
                        "zelk_qorm cannot be given \"" + printable(dir) + "\": " + why);
  };
  if (dir.empty()) refuse("no directory named");
  if (has_control_character(dir)) refuse("it holds a control character");
  if (dir.find(CBLANK) != std::string::npos) {
    refuse("it holds a blank (a blank ends a keyword value; its file search takes none)");
  }
  if (dir.find_first_of("*?") != std::string::npos) {
    refuse("\"*\" and \"?\" are wildcards to its file search");
  }
  if (dir[0] == '$') refuse("a leading \"$\" names a logical name");
  // The check of zelk_qorm's file layer, which every path it opens passes.
  std::string parent, name;
  if (!bvalidpath(dir, parent, name)) {
    refuse("its file names take only letters, digits and - _ . , (at most " +
           std::to_string(OS__NAME_LEN) + " before and after the first \".\" of a folder name)");
  }
  std::string value;
  for (const char c : dir) {
    value += c;
    if (c == CSWITCH) value += CSWITCH;
  }
  const std::string argument = std::string(1, CSWITCH) + "destination=" + value;
  if (argument.size() > FOREIGN__KEYWORDS) {
    refuse("longer than zelk_qorm's keyword text holds (" + std::to_string(FOREIGN__KEYWORDS) +
           " characters for \"-destination=\" and the directory, each - counted twice)");
  }
  // The scanner's own value reader must give the directory back.
  if (foreignstrarg(argument, "destination", "") != dir) {
    refuse("zelk_qorm's keyword scanner does not read it back");
  }
  return argument;
}

bool orbit_has_frames(RunContext& run, int camera, int mode, std::int32_t orbit, bool day_dirs,
                      const std::string& source) {
  time2 lo, hi;
  run.orbits.zelk_orbit_time2(orbit, FORBIT_EXT[0], lo);
  run.orbits.zelk_orbit_time2(orbit, FORBIT_EXT[1], hi);
  for (const Window& w : listable_windows(run.drives, lo, hi, day_dirs, source)) {
    std::string list;
    const int n = zelk_frm_getlist(run.drives, run.list_notes, w.lo, w.hi, camera, mode, day_dirs,
                                   source, list);
    if (n > 0) {
      std::error_code ec;
      fs::remove(list, ec);
      return true;
    }
  }
  return false;
}

PlanResult plan_campaign(const PlanRequest& r) {
  // The frame lister's list files and directory listings are scratch files: a stop on the way
  // (zelk_qorm's messages below) removes them only with the hooks in place.
  os_install_message_hooks();
  if (r.cameras.empty()) throw CampaignError("camera", "no camera given (--camera 1, 2 or 3)");
  refuse_control_characters("start", r.start);
  refuse_control_characters("stop", r.stop);
  refuse_control_characters("destination", r.destination);
  if (r.start.empty() || r.stop.empty()) {
    throw CampaignError("range", "give the orbit or time range with --start and --stop");
  }
  if (r.orbits_per_task < 1) throw CampaignError("orbits-per-task", "must be 1 or more");
  std::error_code ec;
  if (r.destination.empty() || !fs::is_directory(r.destination, ec)) {
    throw CampaignError(r.destination.empty() ? "destination" : r.destination,
                        "destination does not exist");
  }
  for (const auto& o : r.options) check_option(o);
  const std::string destination = fs::canonical(r.destination).string();
  const std::string destination_argument = qorm_destination_argument(destination);

  // The tables zelk_qorm would read: its orbit table and drives table.
  auto run = std::make_unique<RunContext>();
  const std::int64_t first = nearest_orbit(run->orbits, r.start);
  const std::int64_t last = nearest_orbit(run->orbits, r.stop) - 1;
  if (last < first) {
    throw CampaignError("range", "empty or reversed range: " + r.start + " to " + r.stop +
                                     " holds no orbit (the stop is exclusive)");
  }
  // Entry i of the table starts orbit orbit0 + i and entry i + 1 ends it.
  OrbitTable& table = run->orbits;
  const std::int64_t table_first = std::int64_t(table.orbit0()) + 1;
  const std::int64_t table_last = std::int64_t(table.orbit0()) + table.norbit() - 1;
  if (first < table_first || last > table_last) {
    throw CampaignError("range", "orbits " + std::to_string(first) + " to " +
                                     std::to_string(last) + " reach beyond the orbit table, "
                                     "which covers orbits " + std::to_string(table_first) +
                                     " to " + std::to_string(table_last));
  }

  PlanResult result;
  result.list.destination = destination;
  result.list.options = r.options;
  for (int camera : r.cameras) {
    // The longest command line of a task (the widest orbit numbers, -overwrite of a forced run).
    std::vector<std::string> words =
        task_words(camera, wider(first, last), wider(first + 1, last + 1), destination_argument,
                   r.options);
    words.push_back(std::string(1, CSWITCH) + "overwrite");
    check_command_length(words);
    // zelk_qorm's own reading of the options: source, mode (the camera's default when absent),
    // how frames are listed. What it would refuse at start stops here with its message.
    const std::vector<std::string> args =
        task_words(camera, std::to_string(first), std::to_string(last + 1),
                   destination_argument, r.options);
    const RunSettings s = zelk_foreign(4, run->orbits, args);
    for (const char* reserved : kReservedSwitches) {
      if (foreignargset(s.CARG, reserved)) {
        throw CampaignError(reserved, "zelk_qorm would read the options as -" +
                                          std::string(reserved) + ", which the campaign sets "
                                          "itself (or which changes what a task is)");
      }
    }
    if (s.mode < 0 || s.mode > 2) {
      throw CampaignError("mode", "mode " + std::to_string(s.mode) + " does not exist (0, 1 or 2)");
    }
    const bool day_dirs = foreignargset(s.CARG, "digsource");

    for (std::int64_t a = first; a <= last; a += r.orbits_per_task) {
      CampaignTask t;
      t.camera = camera;
      t.first = static_cast<std::int32_t>(a);
      t.last = static_cast<std::int32_t>(std::min(a + r.orbits_per_task - 1, last));
      bool frames = false;
      bool all_exist = true;
      for (std::int32_t o = t.first; o <= t.last; ++o) {
        t.maps.push_back(campaign_map_name(run->orbits, camera, o));
        frames = frames || orbit_has_frames(*run, camera, s.mode, o, day_dirs, s.source);
        const std::string map = destination + "/" + t.maps.back();
        all_exist = all_exist && fs::exists(map, ec) && fs::exists(sidecar_path(map), ec);
      }
      if (!frames) {
        ++result.without_frames;
        continue;
      }
      if (r.missing && all_exist) {
        ++result.existing;
        continue;
      }
      t.index = static_cast<int>(result.list.tasks.size()) + 1;
      result.list.tasks.push_back(std::move(t));
    }
  }
  return result;
}

}  // namespace zelk
