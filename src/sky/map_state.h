// Shared state of the sky map being built, in groups by role (MapState at the end): the map
// arrays, the calibration, the field-of-view table, the run's options, the map's orbit and the
// frame in hand. Map bins are laid out like level-1 node names (equatorial 3600 x 1200, then
// north and south polar 800 x 800), element bin - 1. Every array has a fixed capacity and is
// reserved once, untouched: pages cost memory only when written. One object per run (tests make
// their own); the map set-up clears the map arrays for every map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "geometry/quaternion.h"
#include "time/time2.h"

namespace zelk {

// Level-1 map geometry (0.1 degree per bin).
inline constexpr std::int32_t QORM__EQU_NX = 3600;   // equatorial columns (RA)
inline constexpr std::int32_t QORM__EQU_NY = 1200;   // equatorial rows (Dec -60 .. +60)
inline constexpr std::int32_t QORM__POLE_N = 800;    // polar map side
inline constexpr std::int32_t QORM__EQU_BINS = QORM__EQU_NX * QORM__EQU_NY;  // 4320000
inline constexpr std::int32_t QORM__POLE_BINS = QORM__POLE_N * QORM__POLE_N;  // 640000
inline constexpr std::int32_t QORM__MAP_BINS = QORM__EQU_BINS + 2 * QORM__POLE_BINS;  // 5600000

// Largest frame (mode 0): BADPIX holds one count per frame pixel position H = 1 .. 1272 * 256.
inline constexpr std::int32_t QORM__FRAME_NX = 1272;
inline constexpr std::int32_t QORM__FRAME_NY = 256;
inline constexpr std::int32_t QORM__FRAME_PIXELS = QORM__FRAME_NX * QORM__FRAME_NY;

// Low-resolution grid (0.5 degree) and its twelve planes.
inline constexpr std::int32_t QORM__LOWRES_NX = 720;
inline constexpr std::int32_t QORM__LOWRES_NY = 360;
inline constexpr std::int32_t QORM__LOWRES_MAPS = 12;
inline constexpr std::int32_t QORM__LOWRES_PLANE = QORM__LOWRES_NX * QORM__LOWRES_NY;
inline constexpr std::int32_t QORM__TITLE = 35;  // characters of a low-resolution map title

// Field-of-view table: pixels of the camera's usable field (unbinned mode 0 has about 61000).
inline constexpr std::int32_t QORM__NFOV = 62000;
// Glare factor table, 90 columns (theta-x) by 180 rows (theta-y).
inline constexpr std::int32_t QORM__GLARE_NX = 90;
inline constexpr std::int32_t QORM__GLARE_NY = 180;
// Width of the file name texts of the state.
inline constexpr std::size_t QORM__NAME_LEN = 256;

// A fixed array of trivially copyable T, reserved once as anonymous zero-filled memory. Nothing
// is written at construction, so a large store that a run barely uses stays small in resident
// memory. A failed reservation stops the run with severity E naming the store.
template <typename T>
class FixedStore {
 public:
  FixedStore(const char* name, std::size_t count);
  ~FixedStore();
  FixedStore(const FixedStore&) = delete;
  FixedStore& operator=(const FixedStore&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

// Reserves `bytes` of zero-filled, untouched memory (mmap anonymous); stops the run on failure.
// `huge` asks the kernel for huge pages where it can (the vote store, whose random access would
// otherwise miss the address-translation cache on every vote).
void* reserve_store(const char* name, std::size_t bytes, bool huge);
void release_store(void* p, std::size_t bytes);

template <typename T>
FixedStore<T>::FixedStore(const char* name, std::size_t count)
    : data_(static_cast<T*>(reserve_store(name, count * sizeof(T), count * sizeof(T) >= (64u << 20)))),
      count_(count) {}

template <typename T>
FixedStore<T>::~FixedStore() {
  release_store(data_, count_ * sizeof(T));
}

// The map arrays: the level-1 sums and counts, the bad-pixel counts and the twelve auxiliary
// maps. The map set-up clears them for every map; the frame projection and the flush add to
// them, the completion turns sums into means and the writer crops them and fills JMG. Everyone
// else reads them.
struct MapArrays {
  // Per level-1 bin: number of node values added (IMG) and their sum (XMG). The completion
  // divides XMG by IMG.
  FixedStore<float> IMG{"IMG", QORM__MAP_BINS};
  FixedStore<float> XMG{"XMG", QORM__MAP_BINS};
  // Per binned frame pixel position H (1-based, element H - 1): votes rejected as glitches.
  FixedStore<std::int32_t> BADPIX{"BADPIX", QORM__FRAME_PIXELS};
  // The twelve 720 x 360 auxiliary maps, plane after plane, column fastest.
  FixedStore<float> LOWRES{"LOWRES", std::size_t(QORM__LOWRES_PLANE) * QORM__LOWRES_MAPS};
  // Per bin: node count held at 127, written as the count maps.
  FixedStore<std::uint8_t> JMG{"JMG", QORM__MAP_BINS};

  // LOWRES(ix, iy, k) with ix 1..720, iy 1..360, k 1..12.
  float& lowres(std::int32_t ix, std::int32_t iy, std::int32_t k) {
    return LOWRES[lowres_element(ix, iy, k)];
  }
  const float& lowres(std::int32_t ix, std::int32_t iy, std::int32_t k) const {
    return LOWRES[lowres_element(ix, iy, k)];
  }

 private:
  static std::size_t lowres_element(std::int32_t ix, std::int32_t iy, std::int32_t k) {
    return std::size_t(k - 1) * QORM__LOWRES_PLANE + std::size_t(iy - 1) * QORM__LOWRES_NX +
           std::size_t(ix - 1);
  }
};

// What every frame of the run is corrected and flagged with: the star mask, the frame-sized
// correction maps and patterns, the glare table and the versions of the patterns in use. Written
// by the map set-up (correction maps and glare once per run, patterns on every call); read by
// the projection and the writer.
struct MapCalibration {
  // Star mask on the map geometry (1 marks a star), laid out like IMG.
  FixedStore<std::int32_t> MASK{"MASK", QORM__MAP_BINS};
  // Frame-sized maps (binned layout, element H - 1): glare pattern, flat field, the pattern
  // subtracted from every frame and, for camera 3 in mode 1, its two parts.
  FixedStore<float> GLARE_MAP{"GLARE_MAP", QORM__FRAME_PIXELS};
  FixedStore<float> LSFF{"LSFF", QORM__FRAME_PIXELS};
  FixedStore<float> PATTERN{"PATTERN", QORM__FRAME_PIXELS};
  FixedStore<float> CAL_PATTERN{"CAL_PATTERN", QORM__FRAME_PIXELS};
  FixedStore<float> ORB_PATTERN{"ORB_PATTERN", QORM__FRAME_PIXELS};
  // Glare amplitude by Sun direction, GLARE_FACTOR(ix, iy) at element (iy - 1) 90 + ix - 1.
  FixedStore<float> GLARE_FACTOR{"GLARE_FACTOR", QORM__GLARE_NX * QORM__GLARE_NY};
  float CX_GLARE = 0.0f, DX_GLARE = 0.0f, CY_GLARE = 0.0f, DY_GLARE = 0.0f;
  double CAL_VERSION = 0.0, ORB_VERSION = 0.0;
  float CAL_PATTERN_DARK = 0.0f;
  std::string CAL_NAME;  // full name of the calibration pattern in use
};

// The field-of-view table of the run's camera and mode, built once by the map set-up and read
// by the projection. Entry k = 1 .. NFOV at element k - 1: frame pixel index H, unit vectors
// (camera frame) of the centre and the four corners RUNIT(c, m, k) at element
// ((k - 1) 5 + m - 1) 3 + c - 1, the angle phi_c of the centre [deg] and the geometric factor.
struct MapFovTable {
  FixedStore<std::int32_t> PFOV{"PFOV", QORM__NFOV};
  FixedStore<double> RUNIT{"RUNIT", std::size_t(3) * 5 * QORM__NFOV};
  FixedStore<double> THETAX{"THETAX", QORM__NFOV};
  FixedStore<float> GEOMETRIC{"GEOMETRIC", QORM__NFOV};
  std::int32_t NFOV = 0;
  std::array<double, 4> DFOV{0.0, 0.0, 0.0, 0.0};  // field margins, never changed

  // RUNIT(c, m, k): c 1..3, m 1..5, k 1..NFOV.
  double& runit(std::int32_t c, std::int32_t m, std::int32_t k) {
    return RUNIT[(std::size_t(k - 1) * 5 + std::size_t(m - 1)) * 3 + std::size_t(c - 1)];
  }
};

// The run's options and constants: read from the keyword text and the first frame by the map
// set-up (the overwrite switches again for every map) and read everywhere else.
struct MapOptions {
  bool BONESKY = false;
  std::int32_t ICAM = 0, MODE = 0, NBIN = 1, NX = 0, NY = 0, LEVEL = 0;
  std::int32_t ISILENT = 0, ITYPE = 0, C3MASK = 0;
  bool BKEEPGLARE = false, BKEEPGLITCH = false;
  double RA_MIN = -1.0, RA_MAX = -1.0, DEC_MIN = -91.0, DEC_MAX = -91.0;
  bool BINRADECOFF = true;
  float BADVALUE = 0.0f;
  bool BOVERWRITE = false, BCHECKVERSION = false;
};

// The map being built: its orbit and time origin, the edge attitude, its file name and the
// first and last frame used. The map set-up starts it; the projection moves the frame times on
// and the writer notes whether a cut-short run's file exists.
struct MapOrbit {
  std::int32_t THISORBIT = -1;  // -1 until the first call
  time2 TORIGIN{}, TLOWLTD{}, THIGHLTD{};
  double THISPERIOD = 0.0;  // seconds
  quaternion QQ_EQU2CAM_EDGE{0.0, 0.0, 0.0, 1.0};
  std::string CSPLIT, CSTR;  // map path without the "sky" infix; the full map file name
  std::int32_t ISPLIT = 0, JSPLIT = 0;  // 1-based positions in CSPLIT
  bool BEXISTS = false;
  time2 TFIRSTFRM{}, TLASTFRM{};
};

// The frame in hand: its time and name (map set-up) and the projection's working values.
struct MapFrame {
  time2 TCURRENTFRM{};
  std::string CURRENTNAME;
  quaternion QQ_EQU2CAM{}, QQ_CAM2EQU{}, QQ_CAM2CAM_EDGE{};
  std::array<float, QORM__LOWRES_MAPS> LOWVAL{};  // a pixel's values, see lowres_maps.h
  std::array<double, 5> X{}, Y{};
  float ZZ[3][3] = {};
};

// The state of the sky map being built, by role. Each group is written by the parts of the sky
// module named above it; a part that only reads a group takes it (or the state) by const
// reference. New fields join the group of the part that writes them, with names as the design
// gives them, sizes by named constants and stores reserved untouched.
struct MapState {
  MapArrays arrays;
  MapCalibration calibration;
  MapFovTable fov;
  MapOptions options;
  MapOrbit orbit;
  MapFrame frame;
};

}  // namespace zelk
