// MapPlanes: the images of one sky map file that a quick-look shows, read into memory with what
// is needed to place them on the sky and to tell missing bins. A plane is `nx` columns by `ny`
// rows, row 1 first (the southmost row of an equatorial map), values as 32-bit floats whatever
// the HDU's type. Reading never stops the process: failures come back as text for the caller to
// report (no picture is made then). A name that is not a regular file (a FIFO, a device) is
// refused before it is opened. Several maps of one file are read with one opening of it. The
// bytes of a map file held in memory are read by the same code as a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sky/lowres_maps.h"

namespace zelk {

// The low-resolution maps a map file holds (HDUs 7 .. 6 + LOOK__LOW_RES_MAPS).
inline constexpr int LOOK__LOW_RES_MAPS = lowres_written_maps();

// What a quick-look shows of a map file.
enum class QuicklookContent {
  sky,         // HDUs 1-3: the equatorial map and the two polar maps
  counts,      // HDUs 4-6: their count maps
  low_res,     // one low-resolution map (HDU 6 + its number)
  bad_pixels,  // the last HDU: the camera's bad-pixel map
};

// How the bins of a plane lie on the sky.
enum class PlaneGeometry {
  equatorial,  // RA = (column - CRPIX1) x CDELT1, Dec = (row - CRPIX2) x CDELT2 [deg]
  polar,       // azimuthal equidistant about a pole at (CRPIX1, CRPIX2), |CDELT| deg per bin
  plain,       // no sky coordinates (the CCD's bad-pixel map)
};

struct MapPlane {
  PlaneGeometry geometry = PlaneGeometry::plain;
  std::string name;  // the panel's caption: "EQUATORIAL", "NORTH CAP", "SOUTH CAP", or ""
  int hdu = 0;       // the HDU it was read from (1 = primary)
  long nx = 0, ny = 0;
  std::vector<float> values;  // nx x ny, row by row
  double crpix1 = 0.0, crpix2 = 0.0, cdelt1 = 0.0, cdelt2 = 0.0;
  bool has_bad_value = false;  // the HDU names a missing-data value (BAD_DATA)
  float bad_value = 0.0f;
  bool zero_is_missing = false;  // count maps: no votes, no value

  // True when the bin holds no value: the HDU's missing-data value, the program's float marker,
  // not a number, or a zero count.
  bool missing(float v) const;
};

// The run a map file describes, from its primary header; a keyword the file lacks stays empty.
struct MapRun {
  std::optional<long> camera, mode, orbit, frames_listed, frames_used;
  std::string orbit_start;  // TIME: "YYYY_DOY_hhmmss.fff" (orbit maps only)
  std::string first_frame;  // STIME: "YYYY_DOY_hhmmss"
  std::string last_frame;   // ETIME
};

struct MapPlanes {
  std::vector<MapPlane> planes;  // left to right in the picture
  std::string title;             // one line: camera, mode, orbit, frames, orbit start, content
  std::string run_title;         // the same without the content
  std::string caption;           // the content: "SKY", "COUNTS", a low-resolution map's title,
                                 // "BAD PIXELS"
  // What a value is: the HDU's BUNIT when it has one (`has_bunit`), else "counts" for count
  // maps, else the HDU's MAP title without its sky range.
  std::string unit;
  bool has_bunit = false;
  bool integer = false;  // integer HDUs (counts, bad pixels): shown on a discrete scale
  MapRun run;
};

// Reads what `content` asks for (`low_res_number` 1 .. 11 for QuicklookContent::low_res) from the
// map file `path` into `out`. Returns "" on success, else what is wrong with the file.
std::string read_map_planes(const std::string& path, QuicklookContent content,
                            int low_res_number, MapPlanes& out);

// One map to read: a content and, for QuicklookContent::low_res, its number (1 .. 11).
struct MapRequest {
  QuicklookContent content = QuicklookContent::sky;
  int low_res_number = 0;
};

// Reads each map of `requests` from the map file `path` (opened once) into `out`, in order, or
// every map the file holds when `requests` is empty: the sky, the counts, each low-resolution map
// present and the bad-pixel map. Returns "" on success, else what is wrong with the file (`out`
// is then empty).
std::string read_map_planes(const std::string& path, std::span<const MapRequest> requests,
                            std::vector<MapPlanes>& out);
// The same for the bytes of a map file held in memory (gzip-compressed or not; `name` stands for
// the file in reports): what the file path reads from the same bytes, with the same results.
std::string read_map_planes_memory(const std::string& name, std::span<const std::uint8_t> bytes,
                                   std::span<const MapRequest> requests,
                                   std::vector<MapPlanes>& out);

}  // namespace zelk
