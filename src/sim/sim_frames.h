// The frames of the synthetic database: one frame per camera every `cadence` seconds, written to
// the day and camera folder of its drive as gzip-compressed FITS or as a legacy NIC file.
// Pixel values run the frame correction backwards: for a field-of-view pixel the corrected value
// times its geometric factor equals the sky model at the pixel's direction plus the noise drawn;
// pedestal, dark current times the calibration (and orbital) pattern, the flat field, the glare
// and the reader's scaling are put in as the map maker takes them out. Cosmic-ray hits are added
// at random pixels and listed in the truth file "cosmic_rays.txt".
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "frame/frame_header.h"
#include "geometry/quaternion.h"
#include "sim/sim_drives.h"
#include "sim/sim_options.h"
#include "sim/sim_result.h"
#include "sim/sim_sky.h"
#include "time/time2.h"

namespace zelk {

class ElementFile;
class OrbitTable;

// The header record of a NIC frame: the slots a NIC header carries, with the values the FITS
// form writes as keywords (the doubles as their keywords carry them; the NIC header keeps right
// ascension, declination, angle, the body directions, attitude value and CCD temperature in
// single precision). Slot 1 is 16 (the NIC pixels are 16-bit) and slot 9 is 1 (size entries
// filled); every slot the NIC header does not carry is 0.
//   frame_nr: FRAME_NR and L1A_PNTR; t: the frame time (whole seconds); ra, dec: camera axis
//   [deg]; quat: the header attitude; sun, moon: body directions in the camera frame;
//   hits: cosmic-ray hits (CR_HITS).
struct SimNicFields {
  int frame_nr = 0;
  int camera = 0, mode = 0, nx = 0, ny = 0;
  time2 t;
  double ra = 0.0, dec = 0.0;
  quaternion quat{};
  std::array<double, 3> sun{}, moon{};
  int hits = 0;
};
HDR sim_nic_header(const SimNicFields& fields);

// The frames to write: `count` frames from `first` (whole seconds) every o.cadence seconds, the
// calibration patterns of time `cal_time`.
struct SimFrameTimes {
  time2 first;
  long long count = 0;
  std::string cal_time;
};

// Writes the frames of every camera of `o` and the truth file of cosmic rays; records the
// frames in result.frame_files and result.frames. `eph` gives the attitude, `orbits` the orbit
// positions (orbital patterns, Sun angle phase).
void sim_write_frames(const SimOptions& o, const SimFolders& folders, const SimDrives& drives,
                      const SimSky& sky, const SimFrameTimes& times, ElementFile& eph,
                      OrbitTable& orbits, SimResult& result);

}  // namespace zelk
