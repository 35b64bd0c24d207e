// The folders and frame drives of the synthetic database.
#include "sim/sim_drives.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "sim/sim_support.h"
#include "time/time2.h"

namespace zelk {

using namespace sim_detail;

// Lays out the folder tree and shares the frame days out among the drives. sim_make_folders comes
// first, because sim_write_drives puts its drives file into the toolbox folder made there. The
// boundary days in SimDrives::start serve both that file and drive_of, so a frame day is looked up
// on the drive the file gives for it. Only the deepest folders are listed for creation, since
// create_directories makes their parents.
SimFolders sim_make_folders(const std::string& out_dir, SimResult& result) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  SimFolders f;
  f.root = fs::absolute(out_dir);
  f.ephem = f.root / "ephem";
  f.db = f.root / "db";
  f.orqa = f.root / "orqa";
  f.tub = f.root / "tub";
  f.temp = f.root / "temp";
  f.truth = f.root / "truth";
  for (const fs::path& d : {f.ephem / "sgp", f.ephem / "zelk", f.db / "cal", f.db / "orb",
                            f.orqa / "camera" / "idl" / "toolbox", f.tub, f.temp, f.truth}) {
    fs::create_directories(d, ec);
    if (ec) fail(std::string("#") + d.string(), "could not create");
  }
  set_env(result.env, "EPHEM", f.ephem.string());
  set_env(result.env, "ZELKDB", f.db.string());
  set_env(result.env, "ZELK_ORQA", f.orqa.string());
  set_env(result.env, "TUB", f.tub.string());
  set_env(result.env, "TEMP", f.temp.string());
  return f;
}

// The ranges are half-open: with start {10, 14, 20}, day 13 is on drive 1 and day 14 on drive 2. A
// day before start[0] matches no range either and gets the last drive.
int SimDrives::drive_of(std::int32_t day) const {
  const int drives = static_cast<int>(start.size()) - 1;
  for (int k = 1; k <= drives; ++k) {
    if (day >= start[static_cast<std::size_t>(k - 1)] && day < start[static_cast<std::size_t>(k)]) {
      return k;
    }
  }
  return drives;
}

SimDrives sim_write_drives(const SimFolders& folders, int drives, std::int32_t day0,
                           std::int32_t fday0, std::int32_t fday1, std::int32_t end_day,
                           SimResult& result) {
  namespace fs = std::filesystem;
  std::error_code ec;
  SimDrives d;
  std::vector<std::int32_t>& drive_start = d.start;
  drive_start.assign(static_cast<std::size_t>(drives + 1), 0);
  const int ndays = fday1 - fday0 + 1;
  // Rounded up, so 10 days on 3 drives give chunks of 4 and inner boundaries at fday0 + 4 and
  // fday0 + 8. The drive count must be at least 1.
  const int chunk = std::max(1, (ndays + drives - 1) / drives);
  drive_start[0] = day0;
  for (int k = 1; k < drives; ++k) drive_start[static_cast<std::size_t>(k)] = fday0 + k * chunk;
  // The last drive keeps at least one day even when end_day is not past its start.
  drive_start[static_cast<std::size_t>(drives)] =
      std::max(end_day, drive_start[static_cast<std::size_t>(drives - 1)] + 1);
  std::string text = "; drive  start      end\n";
  for (int k = 1; k <= drives; ++k) {
    const fs::path dir = folders.root / (std::string("drive") + std::to_string(k));
    fs::create_directories(dir, ec);
    set_env(result.env, std::string("ZELKDB") + std::to_string(k), dir.string());
    set_env(result.env, std::string("ZELKDC") + std::to_string(k), dir.string());
    auto ydoy = [](std::int32_t day) {
      time2 t{day, 0}, yd;
      std::int32_t y = 0;
      time2ydoy(0, t, y, yd);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%4d %03d", y, yd.day);
      return std::string(buf);
    };
    char buf[80];
    // The end column repeats the next drive's start, so it is the first day no longer on this
    // drive.
    std::snprintf(buf, sizeof buf, "%3d  %s  %s\n", k,
                  ydoy(drive_start[static_cast<std::size_t>(k - 1)]).c_str(),
                  ydoy(drive_start[static_cast<std::size_t>(k)]).c_str());
    text += buf;
  }
  write_text(folders.orqa / "camera" / "idl" / "toolbox" / "zelk_drives.txt", text);
  return d;
}

}  // namespace zelk
