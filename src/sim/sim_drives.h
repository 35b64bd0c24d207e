// The folders of the synthetic database and its frame drives. Under the output folder: ephem/
// ($EPHEM), db/ ($ZELKDB), orqa/ ($ZELK_ORQA, holding the drives file), tub/ ($TUB), temp/
// ($TEMP), truth/ (the sky model and the cosmic rays drawn) and drive1/ .. driveN/ ($ZELKDBk and
// $ZELKDCk). The days of the frames are split among the drives; the first drive reaches back to
// the first element set, the last one forward past the last, so every listed day has a drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "sim/sim_result.h"

namespace zelk {

struct SimFolders {
  std::filesystem::path root, ephem, db, orqa, tub, temp, truth;
};

// Makes the folders under `out_dir` (made when absent; stops when one cannot be made) and sets
// EPHEM, ZELKDB, ZELK_ORQA, TUB and TEMP (recorded in result.env).
SimFolders sim_make_folders(const std::string& out_dir, SimResult& result);

// Drive k (1-based) holds the days start[k - 1] .. start[k] - 1.
struct SimDrives {
  std::vector<std::int32_t> start;  // drives + 1 day counts
  // The drive of a day (the last drive for a day after all of them).
  int drive_of(std::int32_t day) const;
};

// Splits the frame days fday0..fday1 among `drives` drives, the first starting at day0 and the
// last ending at end_day or later; makes the drive folders, sets ZELKDBk and ZELKDCk (recorded
// in result.env) and writes the drives file "camera/idl/toolbox/zelk_drives.txt" under orqa.
SimDrives sim_write_drives(const SimFolders& folders, int drives, std::int32_t day0,
                           std::int32_t fday0, std::int32_t fday1, std::int32_t end_day,
                           SimResult& result);

}  // namespace zelk
