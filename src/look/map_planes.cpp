/*
 * Loads chosen HDUs of a FITS sky map file into MapPlanes, from a path or from bytes in memory.
 * After opening, check_map tests the file type and read_maps runs read_content once per request;
 * that picks the HDUs, has read_plane load the pixels, then gathers unit, run and titles. The
 * file's current HDU is shared state: keyword reads act on the HDU last moved to, so they depend
 * on the move before them. The reading steps return "" or a phrase saying what is wrong, and the
 * first such phrase ends the read.
 */
#include "look/map_planes.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "fits/fits_file.h"
#include "os/regular_input.h"
#include "sky/map_state.h"
#include "support/missing_values.h"

namespace zelk {
namespace {

constexpr const char* ROUTINE = "quicklook";
// The largest plane of a map file: the whole equatorial map.
constexpr long long LOOK__MAX_PLANE = QORM__EQU_BINS;

// Returns whether the current HDU gives a value for `key`. Absence is an ordinary answer to the
// callers, so the error it raised is cleared.
bool read_text(FitsFile& f, const char* key, std::string& value) {
  const bool found = f.try_read_key(key, value) == 0;
  if (!found) FitsFile::clear_errors();
  return found;
}

bool read_double(FitsFile& f, const char* key, double& value) {
  const bool found = f.try_read_key(key, value) == 0;
  if (!found) FitsFile::clear_errors();
  return found;
}

// Reads the image of HDU `hdu` into `plane`. Returns "" or what failed.
std::string read_plane(FitsFile& f, int hdu, PlaneGeometry geometry, MapPlane& plane) {
  const std::string where = "HDU " + std::to_string(hdu);
  plane.hdu = hdu;
  if (f.try_move_to_hdu(hdu) != 0) {
    FitsFile::clear_errors();
    return "has no " + where + ": not a whole map file";
  }
  FitsImageInfo info;
  if (f.try_image_info(info) != 0) {
    FitsFile::clear_errors();
    return where + " is not an image";
  }
  plane.geometry = geometry;
  if (info.naxis == 2) {
    plane.nx = info.naxes[0];
    plane.ny = info.naxes[1];
  } else {
    plane.nx = plane.ny = 0;  // a sky window that leaves this map empty
  }
  const long long n = (long long)plane.nx * plane.ny;
  // Tested before the allocation, so axis lengths from a damaged header give a message instead of
  // a request for a huge vector.
  if (n > LOOK__MAX_PLANE) return where + " is larger than any map";
  plane.values.assign(std::size_t(n), 0.0f);
  if (n > 0) {
    long long got = 0;
    // A short read counts as a failure even when the status is 0. The marker passed here is the
    // one MapPlane::missing looks for.
    if (f.try_read_image(plane.values.data(), n, got, badr4()) != 0 || got != n) {
      FitsFile::clear_errors();
      return where + " cannot be read: damaged or incomplete";
    }
  }
  if (geometry != PlaneGeometry::plain) {
    const bool ok = read_double(f, "CRPIX1", plane.crpix1) &&
                    read_double(f, "CRPIX2", plane.crpix2) &&
                    read_double(f, "CDELT1", plane.cdelt1) &&
                    read_double(f, "CDELT2", plane.cdelt2);
    // The chain above stops at the first absent keyword. An empty plane is accepted without
    // coordinates, since it has no bins to place.
    if (!ok && n > 0) return where + " has no sky coordinates (CRPIXn, CDELTn)";
    if (n > 0 && (plane.cdelt1 == 0.0 || plane.cdelt2 == 0.0)) {
      return where + " has a zero CDELT";
    }
  }
  double bad = 0.0;
  // Without BAD_DATA, `bad` stays 0 and only the flag tells that from a real marker of 0. The
  // marker is narrowed to float because the pixels are floats: missing() compares the two for
  // equality.
  plane.has_bad_value = read_double(f, "BAD_DATA", bad);
  plane.bad_value = float(bad);
  return "";
}

// "YYYY_DOY_hhmmss..." as "YYYY-MM-DD hh:mm:ss"; the text itself when it has another form.
std::string calendar_text(const std::string& t) {
  int year = 0, doy = 0, hh = 0, mm = 0, ss = 0;
  char u1 = 0, u2 = 0;
  // The shortest accepted text, "YYYY_DOY_hhmmss", has 15 characters, and all seven conversions
  // must succeed. A fraction after the seconds is ignored, so "2010_060_123456.789" becomes
  // "2010-03-01 12:34:56".
  if (t.size() < 15 || std::sscanf(t.c_str(), "%4d%c%3d%c%2d%2d%2d", &year, &u1, &doy, &u2, &hh,
                                   &mm, &ss) != 7 ||
      u1 != '_' || u2 != '_' || doy < 1 || doy > 366) {
    return t;
  }
  using namespace std::chrono;
  // Day 1 is 1 January itself, hence doy - 1. The calendar handles leap years: day 60 is 1 March
  // in 2010 but 29 February in 2012.
  const year_month_day d{sys_days{std::chrono::year{year} / January / 1} + days{doy - 1}};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", int(d.year()),
                unsigned(d.month()), unsigned(d.day()), hh, mm, ss);
  return text;
}

MapRun run_of(FitsFile& f) {
  MapRun run;
  auto whole = [&](const char* key, std::optional<long>& value) {
    double x = 0.0;
    // The value is tested before rounding because lround has no usable result for NaN or numbers
    // beyond long; such a keyword counts as absent.
    if (read_double(f, key, x) && std::isfinite(x) && std::fabs(x) < 1e15) value = std::lround(x);
  };
  whole("CAMERA", run.camera);
  whole("MODE", run.mode);
  whole("ORBIT", run.orbit);
  whole("NFRAMES", run.frames_listed);
  whole("IFRAMES", run.frames_used);
  if (run.orbit) read_text(f, "TIME", run.orbit_start);
  read_text(f, "STIME", run.first_frame);
  read_text(f, "ETIME", run.last_frame);
  return run;
}

// Joins the fields that are present with two spaces, for example "CAMERA 2  ORBIT 300  FRAMES
// 10/12". The frames need both counts, and a run without any field gives "", which read_content
// tests for.
std::string title_of(const MapRun& run) {
  std::string title;
  auto add = [&](const std::string& field) { title += (title.empty() ? "" : "  ") + field; };
  if (run.camera) add("CAMERA " + std::to_string(*run.camera));
  if (run.mode) add("MODE " + std::to_string(*run.mode));
  if (run.orbit) add("ORBIT " + std::to_string(*run.orbit));
  if (run.frames_used && run.frames_listed) {
    add("FRAMES " + std::to_string(*run.frames_used) + "/" + std::to_string(*run.frames_listed));
  }
  if (run.orbit && !run.orbit_start.empty()) {
    add("START " + calendar_text(run.orbit_start));
  } else if (!run.orbit && !run.first_frame.empty()) {
    add("FIRST FRAME " + calendar_text(run.first_frame));
  }
  return title;
}

// Reads one map of the open file `f` into `out`. Returns "" or what is wrong.
std::string read_content(FitsFile& f, const MapRequest& request, MapPlanes& out) {
  out = MapPlanes{};
  const QuicklookContent content = request.content;
  const int low_res_number = request.low_res_number;
  std::string failed, map;
  if (content == QuicklookContent::sky || content == QuicklookContent::counts) {
    // Count plane k lies three HDUs after sky plane k: the south cap is HDU 3, its counts HDU 6.
    const int first = content == QuicklookContent::sky ? 1 : 4;
    const PlaneGeometry kinds[3] = {PlaneGeometry::equatorial, PlaneGeometry::polar,
                                    PlaneGeometry::polar};
    const char* names[3] = {"EQUATORIAL", "NORTH CAP", "SOUTH CAP"};
    out.planes.resize(3);
    for (int k = 0; k < 3 && failed.empty(); ++k) {
      MapPlane& plane = out.planes[std::size_t(k)];
      failed = read_plane(f, first + k, kinds[k], plane);
      plane.zero_is_missing = content == QuicklookContent::counts;
      plane.name = names[k];
    }
    out.caption = content == QuicklookContent::sky ? "SKY" : "COUNTS";
  } else if (content == QuicklookContent::low_res) {
    const int hdu = 6 + low_res_number;
    // The number is checked first, so one out of range never causes a move. MAP must be longer
    // than the sky range it ends with, which leaves a non-empty caption once that ending is cut
    // off below.
    if (low_res_number < 1 || low_res_number > LOOK__LOW_RES_MAPS ||
        f.try_move_to_hdu(hdu) != 0 || !read_text(f, "MAP", map) ||
        map.size() <= LOWRES_SKY_RANGE.size() || !map.ends_with(LOWRES_SKY_RANGE)) {
      FitsFile::clear_errors();
      return "has no low-resolution map " + std::to_string(low_res_number);
    }
    out.planes.resize(1);
    failed = read_plane(f, hdu, PlaneGeometry::equatorial, out.planes[0]);
    out.caption = map.substr(0, map.size() - LOWRES_SKY_RANGE.size());
  } else {
    // The last HDU is found by moving forward until a move fails: with 8 HDUs the move to 9 fails
    // and `last` is 8. Its MAP keyword then has to confirm what it holds.
    int last = 1;
    while (f.try_move_to_hdu(last + 1) == 0) ++last;
    FitsFile::clear_errors();
    if (f.try_move_to_hdu(last) != 0 || !read_text(f, "MAP", map) || map != "Bad pixel map") {
      FitsFile::clear_errors();
      return "has no bad-pixel map as its last HDU";
    }
    out.planes.resize(1);
    failed = read_plane(f, last, PlaneGeometry::plain, out.planes[0]);
    out.caption = "BAD PIXELS";
  }
  if (!failed.empty()) return failed;
  // The unit and the kind of values, from the first plane's HDU.
  if (f.try_move_to_hdu(out.planes[0].hdu) != 0) FitsFile::clear_errors();
  FitsImageInfo info;
  if (f.try_image_info(info) == 0) {
    out.integer = info.bitpix > 0;
  } else {
    FitsFile::clear_errors();
  }
  std::string bunit;
  if (read_text(f, "BUNIT", bunit) && !bunit.empty()) {
    out.unit = bunit;
    out.has_bunit = true;
  } else if (content == QuicklookContent::counts) {
    out.unit = "counts";
  } else {
    if (!read_text(f, "MAP", map)) map.clear();
    if (map.ends_with(LOWRES_SKY_RANGE)) map.resize(map.size() - LOWRES_SKY_RANGE.size());
    // Cuts a sky range written in another form: "X RA=[..." leaves "X".
    const std::size_t range = map.find(" RA=[");
    if (range != std::string::npos) map.resize(range);
    out.unit = map;
  }
  // run_of reads the primary header, while the steps above may have left the file at a later HDU.
  if (f.try_move_to_hdu(1) != 0) FitsFile::clear_errors();
  out.run = run_of(f);
  out.run_title = title_of(out.run);
  out.title = out.run_title.empty() ? out.caption : out.run_title + "  " + out.caption;
  long long shown = 0;
  for (const MapPlane& p : out.planes) shown += (long long)p.nx * p.ny;
  // Single empty planes are fine, as with a sky window that misses a cap; only a map whose planes
  // are all empty is refused.
  if (shown == 0) return "has no bins to show";
  return "";
}

// Checks that the open file `f` is a sky map. Returns "" or what is wrong with it.
std::string check_map(FitsFile& f) {
  std::string type;
  if (!read_text(f, "IMG_TYPE", type) || type != "skymap_sky") {
    return "is not a sky map file (IMG_TYPE is not skymap_sky)";
  }
  return "";
}

// Opens the map file `path` for reading into `f`. Returns "" or what is wrong with it.
std::string open_map(FitsFile& f, const std::string& path) {
  const int status = f.try_open_read(path);
  if (status != 0) {
    FitsFile::clear_errors();
    // The status alone has no wording, so the path is examined again for the reason; if it now
    // passes, the general text below is used.
    std::string why;
    // A FIFO or a device is refused before it is opened: nothing waits for a writer.
    if (status == FITS_NOT_REGULAR && !is_regular_input(path, why)) return "cannot be read: " + why;
    return "cannot be read: missing, not FITS, or damaged";
  }
  return check_map(f);
}

// Opens the bytes of a map file as a memory file into `f`. Returns "" or what is wrong with it.
std::string open_map_memory(FitsFile& f, const std::string& name,
                            std::span<const std::uint8_t> bytes) {
  if (f.try_open_memory(name, bytes) != 0) {
    FitsFile::clear_errors();
    return "cannot be read: missing, not FITS, or damaged";
  }
  return check_map(f);
}

// Reads each map of `requests` from the open map file `f` into `out` (see read_map_planes).
std::string read_maps(FitsFile& f, std::span<const MapRequest> requests,
                      std::vector<MapPlanes>& out) {
  // Declared outside the `if` because `requests` is pointed at it there and is still read by the
  // loop further down.
  std::vector<MapRequest> every;
  if (requests.empty()) {
    every = {{QuicklookContent::sky, 0}, {QuicklookContent::counts, 0}};
    for (int k = 1; k <= LOOK__LOW_RES_MAPS; ++k) {
      std::string map;
      // Low-resolution maps are probed first, so an absent one is left out of the list instead of
      // failing the whole read in read_content.
      if (f.try_move_to_hdu(6 + k) == 0 && read_text(f, "MAP", map) &&
          map.ends_with(LOWRES_SKY_RANGE)) {
        every.push_back({QuicklookContent::low_res, k});
      }
      FitsFile::clear_errors();
    }
    every.push_back({QuicklookContent::bad_pixels, 0});
    requests = every;
  }
  for (const MapRequest& request : requests) {
    MapPlanes planes;
    const std::string failed = read_content(f, request, planes);
    if (!failed.empty()) {
      out.clear();
      return failed;
    }
    out.push_back(std::move(planes));
  }
  return "";
}

}  // namespace

// NaN needs its own test because it equals nothing, itself included. The has_bad_value guard
// matters because bad_value defaults to 0: without it, real zeros in a sky map would count as
// missing.
bool MapPlane::missing(float v) const {
  return std::isnan(v) || isbadr4(v) || (has_bad_value && v == bad_value) ||
         (zero_is_missing && v == 0.0f);
}

std::string read_map_planes(const std::string& path, QuicklookContent content,
                            int low_res_number, MapPlanes& out) {
  out = MapPlanes{};
  std::vector<MapPlanes> maps;
  const MapRequest request{content, low_res_number};
  const std::string failed = read_map_planes(path, std::span(&request, 1), maps);
  // One request gives exactly one map on success.
  if (failed.empty()) out = std::move(maps[0]);
  return failed;
}

std::string read_map_planes(const std::string& path, std::span<const MapRequest> requests,
                            std::vector<MapPlanes>& out) {
  out.clear();
  FitsFile f(ROUTINE);
  const std::string failed = open_map(f, path);
  if (!failed.empty()) return failed;
  return read_maps(f, requests, out);
}

std::string read_map_planes_memory(const std::string& name, std::span<const std::uint8_t> bytes,
                                   std::span<const MapRequest> requests,
                                   std::vector<MapPlanes>& out) {
  out.clear();
  FitsFile f(ROUTINE);
  const std::string failed = open_map_memory(f, name, bytes);
  if (!failed.empty()) return failed;
  return read_maps(f, requests, out);
}

}  // namespace zelk
