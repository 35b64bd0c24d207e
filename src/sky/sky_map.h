// The sky map assembly: one object that owns the map state, the node pool and the grid fill,
// and runs the four operations of a map in the order the main loop calls them: set-up per
// accepted frame (zelk_qorm_init), projection of the frame's pixels into votes
// (zelk_qorm_sky), completion (zelk_qorm_make) and the map file (zelk_qorm_fts). Angles are in
// degrees, times are time2 values. The first accepted frame fixes camera and mode for the run;
// nothing is allocated per frame, pixel or vote. The map file appears under its name only once
// it is complete: it is written under a temporary name in its directory and renamed at the end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frame/frame_header.h"
#include "frame/frame_selection.h"
#include "geometry/quaternion.h"
#include "grid/sphere_fill.h"
#include "sky/fov_table.h"
#include "sky/frame_votes.h"
#include "sky/map_state.h"
#include "sky/node_pool.h"
#include "support/keyword_scanner.h"
#include "time/time2.h"

namespace zelk {

// Positional name slots handed to the set-up (0-based here): [1] the frame's CAL_PATT name,
// [3] the destination directory, [4] the frame's ORB_PATT name or blank.
using QormNames = std::array<std::string, FOREIGN__SLOTS>;

// Flush radius [unbinned CCD pixels] of the per-frame flush.
inline constexpr float QORM__FLUSH_RADIUS = 25.0f;
// Plane-fit cut of the camera-3 flag, per mode 0, 1, 2.
inline constexpr std::array<float, 3> ZCUT = {111.0f, 27.76f, 6.94f};
// sz at or below this (the Sun less than 1 degree above the camera's x-y plane): no glare.
inline constexpr double QORM__SIN_1DEG = 0.01745240643728351;

// Sky window of the equatorial map after the writer narrows it (see zelk_qorm_scan).
struct QormLayout {
  std::int32_t bins_per_degree = 10;
  std::int32_t n_equ = QORM__EQU_BINS;  // equatorial elements
  std::int32_t nx = QORM__EQU_NX, ny = QORM__EQU_NY;
  double crpix1 = 0.5, crpix2 = 600.5;
  // Per pole 0 (north), 1 (south).
  std::array<std::int32_t, 2> D_PL_{10, 10};
  std::array<std::int32_t, 2> N_PL_{QORM__POLE_BINS, QORM__POLE_BINS};
  std::array<std::int32_t, 2> NXPL_{QORM__POLE_N, QORM__POLE_N};
  std::array<std::int32_t, 2> NYPL_{QORM__POLE_N, QORM__POLE_N};
  std::array<double, 2> CXPL_{400.5, 400.5};
  std::array<double, 2> CYPL_{400.5, 400.5};
};

struct CalPatterns;
class ElementFile;
struct OrbPatterns;
class OrbitTable;

// The run's objects the assembly reads and keeps its caches in: the orbit table (the map's
// orbit, origin and period), the ephemeris (the attitude at the origin) and the calibration
// and orbital pattern stores. Created by the run, which outlives the assembly.
struct SkyInputs {
  OrbitTable& orbits;
  ElementFile& ephemeris;
  CalPatterns& cal;
  OrbPatterns& orb;
};

class SkyMap {
 public:
  // Reserves every store once (untouched); nothing is read yet. The first form works on the
  // run's objects; the second makes fresh ones of its own (tests and tools).
  explicit SkyMap(const SkyInputs& inputs);
  SkyMap();
  SkyMap(const SkyMap&) = delete;
  SkyMap& operator=(const SkyMap&) = delete;
  ~SkyMap();

  // Lists the calibration pattern database and keeps the run's dark-current keyword choice
  // (which picks the orbital patterns); once, before the main loop.
  void cal_init(int SDARK);

  // Set-up for an accepted frame: options, correction maps and the field-of-view table on the
  // first call of the run; a new map on the orbit's first frame (or once with `onesky`); the
  // frame's patterns and the camera/mode check on every call. `cont` false: the map's file
  // exists and may not be replaced. A combination type outside 0..5 stops the run.
  void zelk_qorm_init(double VERSION, std::int32_t orbit, const time2& TLOWLTD,
                      const time2& THIGHLTD, const HDR& hdr, QormNames& CVAR,
                      std::string_view CARG, bool& cont);

  // Projects one frame (binned values, element (j-1) NX + i - 1) into the node pool and the
  // low-resolution maps; nFrames counts frames with at least one pixel examined.
  void zelk_qorm_sky(const HDR& hdr, std::int32_t& nFrames, const float* FRAME);

  // Completes the map: flushes every node, averages, fills camera-2 low-resolution gaps, clears
  // missing values and wraps the averaged angles into (-180, 180].
  void zelk_qorm_make();

  // Writes the map file (18 HDUs without a sky window). brk >= 0: a run cut short after brk
  // frames; the name then carries the last frame's time.
  void zelk_qorm_fts(double VERSION, const std::array<double, 2>& FORBIT_EXT,
                     const std::array<double, 2>& FORBIT_LTD, const HDROK& hdrok,
                     std::int32_t nList, std::int32_t nFrames, std::int32_t brk);

  // --- pieces of the operations, for tests and tools ----------------------------------------
  // Step 1 of the set-up: options from the keyword text (camera and mode from the header).
  void read_options(const HDR& hdr, std::string_view CARG);
  // Stops the run unless the frame's camera and mode are the run's and its image (header width
  // and height) is the binned frame size NX x NY of the mode.
  void check_frame(const HDR& hdr) const;
  // Builds the field-of-view table of ICAM, MODE.
  void build_fov_table();
  // Names the map after ICAM and TORIGIN in `destination`: CSPLIT, ISPLIT, JSPLIT and CSTR.
  void set_map_name(std::string_view destination);
  // The full path of the map file for `brk` and the last frame (the writer's name).
  std::string map_file_name(std::int32_t brk) const;
  // Crops the maps to the sky window (RA_MIN .. DEC_MAX of the state) and returns the layout.
  QormLayout zelk_qorm_scan();

  MapState& state() { return *map_; }
  const MapState& state() const { return *map_; }
  NodePool& pool() { return *pool_; }

 private:
  void load_patterns(const HDR& hdr, QormNames& CVAR);
  void start_map(double VERSION, std::int32_t orbit, const time2& TLOWLTD,
                 const time2& THIGHLTD, QormNames& CVAR, std::string_view CARG, bool& cont);

  struct OwnInputs;                    // the objects of a SkyMap made without the run's
  explicit SkyMap(std::unique_ptr<OwnInputs> own);
  std::unique_ptr<OwnInputs> own_;     // null with the run's objects
  SkyInputs in_;
  std::unique_ptr<MapState> map_;
  std::unique_ptr<NodePool> pool_;
  std::unique_ptr<GridSphere> fill_;
  std::unique_ptr<FrameVotes> votes_;  // the look-ahead of a frame, made on first use
  int SDARK_ = -1;                      // the run's dark-current keyword choice
};

// Whether glare is removed from frames of camera icam in readout mode `mode` (cameras 2 in modes
// 0 and 2, and camera 3); the `keepglare` switch turns it off for all.
bool zelk_qorm_glare_removed(std::int32_t icam, std::int32_t mode);

// Periodic running sum: adds v to S (n values so far), moved by one period P towards the mean
// S / n when it lies more than P / 2 from it.
void zelk_qorm_addvalue(float v, float P, float n, float& S);

// Wraps v once: v <= lo gives v + (hi - lo), v > hi gives v - (hi - lo).
float zelk_qorm_fixvalue(float v, float lo, float hi);

// Attitude from the header: type <= 0 the header quaternion; 1 times QCAM(camera) times QORQA;
// 2 the inverse of type 1.
void zelk_hdr_quaternion(const HDR& hdr, int type, quaternion& Q);

// True unless the unit vector v rotated by q has a negative second component (H not used).
bool zelk_qorm_checkpix(std::int32_t H, const double v[3], const quaternion& q);

// Plane through a 3 x 3 patch Z[a][b] (a column, b row, 0-based): mean of the 8 outer values,
// gradients gx, gy; Z becomes the residuals; var = (sum of the 8 outer residuals squared) / 5.
void zelk_fitplane(float Z[3][3], float& mean, float& gx, float& gy, float& var);

}  // namespace zelk
