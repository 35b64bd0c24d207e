// The objects one zelk_qorm run reads its tables into and keeps its caches in: the orbit table,
// the ephemeris, the drives table, the names the frame lister warned about and the calibration
// and orbital pattern stores. The program makes one for the run and hands its parts to the code
// that needs them; each is read on its first use, then kept. Tests make their own.
#pragma once

#include "cal/calibration_patterns.h"
#include "cal/orbital_patterns.h"
#include "ephem/element_file.h"
#include "frame/frame_list.h"
#include "frame/frame_paths.h"
#include "orbit/orbit_table.h"
#include "sky/sky_map.h"

namespace zelk {

struct RunContext {
  OrbitTable orbits;
  ElementFile ephemeris;
  FrameDrives drives;
  FrameListNotes list_notes;
  CalPatterns cal;
  OrbPatterns orb;

  // The parts the sky map assembly works on.
  SkyInputs sky_inputs() { return SkyInputs{orbits, ephemeris, cal, orb}; }
};

}  // namespace zelk
