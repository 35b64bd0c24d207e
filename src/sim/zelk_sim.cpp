// zelk_sim: the synthetic frame database writer, the few lines that call its parts in order.
#include "sim/zelk_sim.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "ephem/element_file.h"
#include "orbit/orbit_table.h"
#include "os/logical_names.h"
#include "sim/sim_support.h"

namespace zelk {

using namespace sim_detail;

SimResult zelk_sim_write(const SimOptions& o) {
  SimResult result;
  const SimFolders folders = sim_make_folders(o.out_dir, result);

  // Element sets and the orbit list.
  const int last_orbit = o.orbit + o.orbits - 1;
  const SimEphemerisSpan span = sim_write_element_file(folders.ephem, o);
  logical_names_reset();
  ElementFile eph;
  sim_write_orbit_list(folders.ephem, eph, span, last_orbit);
  OrbitTable orbits;

  // Frame times: whole seconds from (orbit, frac_begin) to (last orbit, frac_end).
  time2 tbeg, tend;
  orbits.zelk_orbit_time2(o.orbit, o.frac_begin, tbeg);
  orbits.zelk_orbit_time2(last_orbit, o.frac_end, tend);
  tbeg = time2standardize(tbeg);
  if (tbeg.tod % 1000 != 0) tbeg = time2standardize(time2{tbeg.day, tbeg.tod + 1000 - tbeg.tod % 1000});
  const long long nframes = ms_between(tbeg, tend) < 0
                                ? 0
                                : ms_between(tbeg, tend) / (1000LL * o.cadence) + 1;
  result.first_orbit = o.orbit;
  result.last_orbit = last_orbit;

  // Drives.
  const std::int32_t fday0 = time2standardize(tbeg).day;
  const std::int32_t fday1 =
      time2standardize(at_ms(tbeg.day, tbeg.tod + (nframes > 0 ? nframes - 1 : 0) * 1000LL * o.cadence)).day;
  const std::int32_t end_day = span.day0 + static_cast<std::int32_t>(span.span_ms / kMsPerDay) + 1;
  const SimDrives drives =
      sim_write_drives(folders, o.drives, span.day0, fday0, fday1, end_day, result);
  logical_names_reset();

  // Calibration inputs.
  const int mode = o.mode;
  const std::string cal_time = ctime(time2{fday0 - 1, 0});
  for (int camera : o.cameras) {
    sim_write_cal_file(folders.db, camera, cal_time);
    sim_write_flat_file(folders.db, camera);
    sim_write_glare_map_file(folders.db, camera, mode);
  }
  sim_write_glare_table_file(folders.db);
  sim_write_star_mask_file(folders.db);
  // Orbital patterns of camera 3 in mode 1: one per orbit touched by the frames.
  if (mode == 1 && std::find(o.cameras.begin(), o.cameras.end(), 3) != o.cameras.end()) {
    std::int32_t n0 = 0, n1 = 0;
    double f0 = 0, f1 = 0;
    orbits.zelk_orbit2(tbeg, n0, f0);
    orbits.zelk_orbit2(tend, n1, f1);
    sim_write_orb_pattern_files(folders.db, orbits, n0, n1, cal_time);
  }

  // The sky and its truth file, then the frames.
  const SimSky sky = sim_default_sky(o.seed, o.blobs, o.flat_sky);
  sim_write_sky_truth(folders.truth / "sky_model.txt", sky, o.noise, o.cosmic, o.seed);
  SimFrameTimes times;
  times.first = tbeg;
  times.count = nframes;
  times.cal_time = cal_time;
  sim_write_frames(o, folders, drives, sky, times, eph, orbits, result);
  write_text(folders.root / "env.sh", sim_env_text(result));
  return result;
}

namespace {
// A value as one shell word: as it is when it holds only safe characters, else single-quoted.
std::string shell_word(const std::string& v) {
  const bool safe = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' ||
           c == '-' || c == '+' || c == ',' || c == ':';
  });
  if (safe) return v;
  std::string q = "'";
  for (char c : v) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}
}  // namespace

std::string sim_env_text(const SimResult& r) {
  std::string text;
  for (const auto& [name, value] : r.env) text += "export " + name + "=" + shell_word(value) + "\n";
  text += "export ZELK_SIM_FIRST_ORBIT=" + std::to_string(r.first_orbit) + "\n";
  text += "export ZELK_SIM_LAST_ORBIT=" + std::to_string(r.last_orbit) + "\n";
  text += "# orbits " + std::to_string(r.first_orbit) + " to " + std::to_string(r.last_orbit) +
          ", " + std::to_string(r.frames) + " frames\n";
  return text;
}

int zelk_sim_run(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Standard output carries only the lines to export; the readers' progress messages go to
  // standard error while the database is written.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  const SimOptions o = sim_parse_options(args);
  const SimResult r = zelk_sim_write(o);
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fputs(sim_env_text(r).c_str(), stdout);
  return 0;
}

}  // namespace zelk
