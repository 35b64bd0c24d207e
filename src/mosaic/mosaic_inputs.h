// The orbit maps a mosaic is made of: found (files, a list file, or a folder and a time range),
// described from their primary headers and put in the one order every later step uses: orbit
// start (the header's TIME), then camera, then path. The primary header is read through zlib
// alone (a few kilobytes), so that choosing, checking and ordering the maps costs no
// decompression of their data; the data of each map is then read once (read_orbit_map).
//
// Only whole-sky orbit maps are taken: IMG_TYPE 'skymap_sky' with an orbit start TIME, the
// equatorial map 3600 x 1200 with CRPIX 0.5 / 600.5 and CDELT 0.1, and polar maps 800 x 800 about
// the pole at 400.5, 400.5. Maps of a sky window (cropped grids) and maps of a whole time range
// (onesky, no TIME) are refused with a message that says so; so are inputs whose missing-data
// value (BAD_DATA) differs from the others'. Every fault is a MosaicError.
//
// A map is read from its file or from its bytes in memory by the same code (the file is read in
// pieces and decompressed as the bytes are), so both give the same description, values and
// messages; the layout of the grids is a parameter, so that small maps of the same form can be
// read too (the fuzz target does).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mosaic/map_inflate.h"
#include "sky/map_state.h"

#include "time/time2.h"

namespace zelk {

class OrbitTable;

// The grids an orbit map must have: the equatorial map equatorial_nx x equatorial_ny with CRPIX
// 0.5, equatorial_ny / 2 + 0.5 and CDELT 0.1, and two polar maps polar_n x polar_n about the
// pole at polar_n / 2 + 0.5 on both axes with CDELT2 0.1.
struct OrbitMapLayout {
  long equatorial_nx = 0;
  long equatorial_ny = 0;
  long polar_n = 0;
  double equatorial_crpix2() const { return double(equatorial_ny) / 2 + 0.5; }
  double polar_crpix() const { return double(polar_n) / 2 + 0.5; }
  // The number of bins of the three grids.
  std::int64_t bins() const {
    return std::int64_t(equatorial_nx) * equatorial_ny + 2 * std::int64_t(polar_n) * polar_n;
  }
};

// The whole-sky orbit maps' grids (MOSAIC__BINS bins).
inline constexpr OrbitMapLayout ORBIT_MAP_LAYOUT = {QORM__EQU_NX, QORM__EQU_NY, QORM__POLE_N};

// The largest decompressed orbit map file read [bytes]: the maps are about 40 MB.
inline constexpr std::size_t MOSAIC__MAP_BYTES = std::size_t(128) << 20;

struct OrbitMapInput {
  std::string path;       // absolute, lexically normal
  std::string name;       // file name without folder
  time2 start;            // orbit start, the header's TIME
  std::string time_text;  // TIME as written in the header ("YYYY_DOY_hhmmss.fff")
  int camera = 0;         // 1..3
  int mode = 0;           // 0..2
  int orbit = -1;         // ORBIT, -1 when absent
  float bad_value = 0.0f; // BAD_DATA: the maps' missing value
};

// Orders maps by orbit start, then camera, then path.
bool orbit_map_before(const OrbitMapInput& a, const OrbitMapInput& b);

// Reads the primary header of `path` and checks that it is a whole-sky orbit map.
OrbitMapInput describe_orbit_map(const std::string& path);

// The non-blank lines of the list file `list` that do not start with '#', as paths (relative
// ones relative to the current folder).
std::vector<std::string> read_map_list(const std::string& list);

// The orbit map files of folder `dir` (names "c<digit>sky_*.fts.gz", not below) whose orbit
// start lies in [from, to).
std::vector<OrbitMapInput> maps_in_folder(const std::string& dir, const time2& from,
                                          const time2& to);

// Describes every path, refuses an empty input, the same file twice and differing missing
// values, and returns the maps in their order.
std::vector<OrbitMapInput> order_orbit_maps(const std::vector<std::string>& paths);
void order_orbit_maps(std::vector<OrbitMapInput>& maps);

// A time of the command line: YYYY_DOY_hhmmss (optionally followed by fff, milliseconds) or an
// orbit number (its start, from `orbits`, the orbit table of $EPHEM). `option` names it in
// errors.
time2 parse_mosaic_time(OrbitTable& orbits, const std::string& text, const std::string& option);

// Reads the sky maps (HDUs 1-3) into `values` and their count maps (HDUs 4-6) into `counts`,
// each MOSAIC__BINS long in bin order, checking every HDU's type, shape and grid on the way.
// `values` must hold MOSAIC__BINS floats, `counts` MOSAIC__BINS bytes; `work` (of capacity
// MOSAIC__MAP_BYTES, kept from map to map) receives the decompressed file. The whole file is
// decompressed, so that its gzip check sums are verified.
void read_orbit_map(const OrbitMapInput& map, InflatedMap& work, float* values,
                    std::uint8_t* counts);

// The same for the bytes of a map file held in memory (gzip-compressed or not; `name` stands for
// the file in messages and as its path), with the grids of `layout`: describes the map as
// describe_orbit_map does and reads it as read_orbit_map does. `values` and `counts` hold
// layout.bins() each; a file decompressing to more than work.capacity() bytes is refused.
OrbitMapInput read_orbit_map_memory(const std::string& name, std::span<const std::uint8_t> bytes,
                                    const OrbitMapLayout& layout, InflatedMap& work,
                                    float* values, std::uint8_t* counts);

}  // namespace zelk
