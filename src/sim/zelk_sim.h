// zelk_sim: writes a complete, self-consistent frame database from a known sky, in the file
// formats the program reads (element sets, orbit list, drives file, day/camera folders of
// gzip-compressed FITS frames, calibration and orbital patterns, star mask, glare, flat fields).
// With format=nic the frames are legacy NIC files instead: pixels rounded to 16-bit unsigned
// values, and only the header fields a NIC header carries (no Venus, no pedestal or dark current,
// no pattern names), so the default frame selection rejects every such frame.
// The same options give the same files, byte for byte (own PRNG distributions, no clock times).
// The parts, by what they write: sim_sky (sky model; sim_rng its random numbers), sim_options,
// sim_ephemeris (element file, orbit list), sim_drives (folders, drives file), sim_cal_files
// (calibration, orbital, glare, star-mask and flat-field files), sim_camera (the map maker's
// rules the writer runs backwards), sim_frames and nic_writer (the frames).
// This library is linked by the zelk_sim program and the tests, never by zelk_qorm.
#pragma once

#include <string>

#include "sim/sim_cal_files.h"
#include "sim/sim_camera.h"
#include "sim/sim_drives.h"
#include "sim/sim_ephemeris.h"
#include "sim/sim_frames.h"
#include "sim/sim_options.h"
#include "sim/sim_result.h"
#include "sim/sim_sky.h"

namespace zelk {

// Writes everything under options.out_dir (made when absent). Stops on failure.
SimResult zelk_sim_write(const SimOptions& options);

// The export lines and orbit comment printed by the program.
std::string sim_env_text(const SimResult& result);

// Program entry: parse, write, print. Returns the exit status.
int zelk_sim_run(int argc, const char* const* argv);

}  // namespace zelk
