/*
 * Runs one subcommand and writes its result as text to the given stream. zelk_tool_run installs
 * the message hooks, then picks a function by the first word; that word stays in args[0], so the
 * argument counts tested in the functions include it. The functions check and convert their words
 * before calling the orbit, ephemeris, geometry or map code, and create the tables they need for
 * that one call. Bad arguments and unreadable files end in say_stop, while a missing or unknown
 * subcommand prints the usage and returns 2.
 */
#include "app/zelk_tool.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

#include "ephem/element_file.h"
#include "geometry/attitude.h"
#include "geometry/camera_geometry.h"
#include "look/map_planes.h"
#include "look/map_summary.h"
#include "look/png_file.h"
#include "look/quicklook.h"
#include "orbit/orbit_table.h"
#include "os/os_hooks.h"
#include "support/build_info.h"
#include "support/json.h"
#include "support/messages.h"
#include "support/number_parse.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

constexpr std::string_view ROUTINE = "zelk_tool";
constexpr std::string_view TIME_MS_TEMPLATE = "YYYY_DOY_hhmmssfff";

// The result is at most 63 characters; snprintf cuts longer text instead of writing past the
// buffer.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A time given as YYYY_DOY_hhmmss or YYYY_DOY_hhmmssfff.
time2 read_time(std::string_view text) {
  // Blanks are trimmed first because the length picks the template: 2003_100_000000 has 15
  // characters and is read to the second, while text of 18 or more is read with milliseconds.
  text = trimmed(text);
  return time2split(text.size() >= TIME_MS_TEMPLATE.size() ? TIME_MS_TEMPLATE : "ZELK", text);
}

// True when x is a whole number that a 32-bit integer holds (converting any other value is
// undefined).
bool is_int32(double x) { return x >= -2147483648.0 && x <= 2147483647.0 && x == std::floor(x); }

double read_number(std::string_view text, std::string_view what) {
  std::array<double, 2> x{};
  // Room for two numbers, although one is wanted, lets a second one be noticed: "1030,5" returns n
  // = 2 and stops instead of passing as 1030.
  int n = 2;
  str2dbl(text, n, x);
  if (n != 1) say_stop(ROUTINE, "E", what, "not a number: " + std::string(text));
  return x[0];
}

int tool_orbit(std::span<const std::string> args, std::ostream& out) {
  if (args.size() != 2) say_stop(ROUTINE, "E", "orbit", "usage: zelk_tool orbit TIME");
  time2 t = read_time(args[1]);
  std::int32_t iorbit = 0;
  double forbit = 0.0;
  OrbitTable orbits;
  orbits.zelk_orbit2(t, iorbit, forbit);
  out << "orbit " << iorbit << "\n" << "fraction " << fixed(forbit, 9) << "\n";
  return 0;
}

int tool_time(std::span<const std::string> args, std::ostream& out) {
  if (args.size() != 2 && args.size() != 3) {
    say_stop(ROUTINE, "E", "time", "usage: zelk_tool time ORBIT [FRACTION]");
  }
  double orbit = read_number(args[1], "orbit");
  if (!is_int32(orbit)) {
    say_stop(ROUTINE, "E", "orbit", "the orbit number must be a whole number");
  }
  // A missing fraction means the start of the orbit. The sum tested below is formed in double, so
  // it cannot wrap: orbit 1030 with fraction 1.25 reaches orbit 1031, and orbit 2147483647 with
  // fraction 1 is refused although each number alone is acceptable.
  double fraction = args.size() == 3 ? read_number(args[2], "fraction") : 0.0;
  // Whole parts of the fraction move to other orbits, which must be orbit numbers as well.
  if (!is_int32(std::floor(fraction)) || !is_int32(orbit + std::floor(fraction))) {
    say_stop(ROUTINE, "E", "fraction", "the orbit reached is beyond the orbit numbers");
  }
  time2 t;
  OrbitTable orbits;
  orbits.zelk_orbit_time2(static_cast<std::int32_t>(orbit), fraction, t);
  // The time text has four digits for the year: a time outside them cannot be written.
  std::int32_t year = 0;
  // Filled by the call but not used; only the year matters for the test.
  time2 ydoy;
  time2ydoy(0, t, year, ydoy);
  if (year < 0 || year > 9999) {
    say_stop(ROUTINE, "E", "time", "the time lies beyond the years 0 to 9999");
  }
  out << "time " << ctime2str(TIME_MS_TEMPLATE, t) << "\n";
  return 0;
}

std::int32_t read_integer(std::string_view text, std::string_view what) {
  // Going through double loses nothing, since a double holds every 32-bit integer exactly. "2.0"
  // is accepted as 2 and "2.5" is refused.
  double x = read_number(text, what);
  if (!is_int32(x)) {
    say_stop(ROUTINE, "E", what, "not a whole number: " + std::string(text));
  }
  return static_cast<std::int32_t>(x);
}

int tool_ephem(std::span<const std::string> args, std::ostream& out) {
  if (args.size() != 2) say_stop(ROUTINE, "E", "ephem", "usage: zelk_tool ephem TIME");
  time2 t = read_time(args[1]);
  ElementFile ephemeris;
  std::array<double, 6> rr{};
  // A false return means rr holds no usable state, so the command stops before printing.
  if (!ephemeris.time2zelk_eph(t, rr, true)) {
    say_stop(ROUTINE, "E", "ephem", "no element set for " + std::string(args[1]));
  }
  const char* labels[] = {"x_km", "y_km", "z_km", "vx_km_s", "vy_km_s", "vz_km_s"};
  // The first three values are the position and the last three the velocity. Six decimals of a
  // kilometre resolve 1 mm, and nine decimals of km/s resolve 1 micrometre per second.
  for (int i = 0; i < 6; ++i) out << labels[i] << " " << fixed(rr[i], i < 3 ? 6 : 9) << "\n";
  return 0;
}

int tool_attitude(std::span<const std::string> args, std::ostream& out) {
  if (args.size() != 3) say_stop(ROUTINE, "E", "attitude", "usage: zelk_tool attitude TIME CAMERA");
  time2 t = read_time(args[1]);
  std::int32_t camera = read_integer(args[2], "camera");
  // This command takes no mode, so 0 is passed to satisfy the check. The camera is checked before
  // it reaches the attitude code.
  zelk_check_camera("zelk_tool", camera, 0);
  quaternion q{};
  ElementFile ephemeris;
  time2zelk_quaternion(ephemeris, t, camera, 1, q);
  const char* labels[] = {"q1", "q2", "q3", "q4_scalar"};
  for (int i = 0; i < 4; ++i) out << labels[i] << " " << fixed(q[i], 12) << "\n";
  return 0;
}

int tool_pixel(std::span<const std::string> args, std::ostream& out) {
  if (args.size() != 5) say_stop(ROUTINE, "E", "pixel", "usage: zelk_tool pixel CAMERA MODE X Y");
  std::int32_t camera = read_integer(args[1], "camera");
  std::int32_t mode = read_integer(args[2], "mode");
  zelk_check_camera("zelk_tool", camera, mode);
  double x = read_number(args[3], "x");
  double y = read_number(args[4], "y");
  double r = 0, phi = 0, rr = 0;
  // The geometry runs in two steps: the pixel position gives r and phi on the CCD, and those give
  // the camera-frame angles. The field-of-view test also takes r and phi, so this call must come
  // first. rr and the unit vector are by-products that are not printed.
  zelk_axis_ccd(2, camera, mode, x, y, r, phi, rr);
  double ux = 0, uy = 0, uz = 0, phi_c = 0, theta_c = 0;
  zelk_axis_cam(0, camera, mode, r, phi, ux, uy, uz, phi_c, theta_c);
  // A pixel outside the field of view is no error: its angles are still printed, with "no" on the
  // last line.
  const bool inside = zelk_inside_fov(camera, mode, {0.0, 0.0, 0.0, 0.0}, r, phi);
  out << "r " << fixed(r, 6) << "\n"
      << "phi_deg " << fixed(phi, 6) << "\n"
      << "phi_c_deg " << fixed(phi_c, 6) << "\n"
      << "theta_c_deg " << fixed(theta_c, 6) << "\n"
      << "inside_fov " << (inside ? "yes" : "no") << "\n";
  return 0;
}

std::string base_name(const std::string& path) {
  // A name without a slash is returned whole, and one that ends in a slash gives an empty text.
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The picture's default name: the map's with ".fts.gz" replaced by ".png" (".png" added to any
// other name).
std::string quicklook_name(const std::string& map) {
  constexpr std::string_view SUFFIX = ".fts.gz";
  // The name must be longer than the suffix, so a file called just ".fts.gz" becomes ".fts.gz.png"
  // and not a bare ".png". Folders are kept, which puts the picture beside its map:
  // "a/c2m2.fts.gz" gives "a/c2m2.png".
  if (map.size() > SUFFIX.size() &&
      map.compare(map.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0) {
    return map.substr(0, map.size() - SUFFIX.size()) + ".png";
  }
  return map + ".png";
}

int tool_quicklook(std::span<const std::string> args, std::ostream& out) {
  // Two message lines: a line is cut at 80 columns.
  constexpr std::string_view USAGE =
      "usage: zelk_tool quicklook MAP.fts.gz [OUT.png]#options -counts, -badpix, -lowres=K, "
      "-all, -width=N";
  std::string map, picture;
  QuicklookContent content = QuicklookContent::sky;
  // chosen counts the options that select what is drawn. It counts words, not different options,
  // so giving -counts twice is refused as well.
  int low_res = 0, width = LOOK__DEFAULT_WIDTH, chosen = 0;
  bool every_map = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    std::string_view a = args[k];
    // Only one dash is removed, so "--counts" becomes "-counts", and a lone "--" becomes "-" and
    // is refused as an unknown option.
    if (a.rfind("--", 0) == 0) a.remove_prefix(1);  // -x and --x alike
    if (a == "-all") {
      every_map = true;
      ++chosen;
    } else if (a == "-counts") {
      content = QuicklookContent::counts;
      ++chosen;
    } else if (a == "-badpix") {
      content = QuicklookContent::bad_pixels;
      ++chosen;
    } else if (a.rfind("-lowres=", 0) == 0) {
      content = QuicklookContent::low_res;
      // 8 is the length of "-lowres=". The number is checked here, before the map file is opened.
      low_res = read_integer(a.substr(8), "lowres");
      if (low_res < 1 || low_res > LOOK__LOW_RES_MAPS) {
        say_stop(ROUTINE, "E", "lowres",
            "the low-resolution maps are numbered 1 to " + std::to_string(LOOK__LOW_RES_MAPS));
      }
      ++chosen;
    } else if (a.rfind("-width=", 0) == 0) {
      // Not counted in chosen, because a width goes together with any content. If it is repeated,
      // the last one holds.
      width = read_integer(a.substr(7), "width");
      if (width < LOOK__MIN_WIDTH || width > LOOK__MAX_WIDTH) {
        say_stop(ROUTINE, "E", "width",
            "the width must lie within " + std::to_string(LOOK__MIN_WIDTH) + " to " +
                std::to_string(LOOK__MAX_WIDTH) + " pixels");
      }
    } else if (!a.empty() && a[0] == '-') {
      say_stop(ROUTINE, "E", "quicklook", "unknown option " + std::string(args[k]));
    } else if (map.empty()) {
      // The first plain word is the map and the second the picture; options may stand before,
      // between or after them.
      map = args[k];
    } else if (picture.empty()) {
      picture = args[k];
    } else {
      say_stop(ROUTINE, "E", "quicklook", USAGE);
    }
  }
  if (map.empty()) say_stop(ROUTINE, "E", "quicklook", USAGE);
  if (chosen > 1) {
    say_stop(ROUTINE, "E", "quicklook", "give at most one of -counts, -badpix, -lowres, -all");
  }
  if (picture.empty()) picture = quicklook_name(map);
  // quicklook_name never returns the map's own name, so this stops only an output name typed the
  // same as the map.
  if (picture == map) say_stop(ROUTINE, "E", "#" + picture, "would replace the map itself");

  // Messages name the files without their folders, so that the reason stays short and readable.
  std::vector<MapPlanes> maps;
  // The map reader and the PNG writer report by text: empty means success, anything else is the
  // reason for the message.
  std::string bad_map;
  if (every_map) {
    // The empty request list asks for all maps of the file; the other branch asks for exactly one.
    bad_map = read_map_planes(map, {}, maps);
  } else {
    // A named object, because the span only points at it and it must live until the read returns.
    const MapRequest request{content, low_res};
    bad_map = read_map_planes(map, std::span(&request, 1), maps);
  }
  if (!bad_map.empty()) say_stop("quicklook", "E", base_name(map), bad_map);
  const RgbImage image =
      every_map ? quicklook_render(maps, width) : quicklook_render(maps[0], width);
  // Nothing is written until the map has been read and drawn, so a bad map leaves an existing
  // picture untouched.
  const std::string bad_png = write_png_file(picture, image);
  if (!bad_png.empty()) say_stop("quicklook", "E", base_name(picture), bad_png);
  out << "quicklook " << picture << "\n";
  return 0;
}

int tool_info(std::span<const std::string> args, std::ostream& out) {
  constexpr std::string_view USAGE = "usage: zelk_tool info MAP.fts.gz [--json]";
  std::string map;
  bool json = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    std::string_view a = args[k];
    if (a.rfind("--", 0) == 0) a.remove_prefix(1);
    if (a == "-json") {
      json = true;
    } else if (!a.empty() && a[0] == '-') {
      say_stop(ROUTINE, "E", "info", "unknown option " + std::string(args[k]));
    } else if (map.empty()) {
      map = args[k];
    } else {
      say_stop(ROUTINE, "E", "info", USAGE);
    }
  }
  if (map.empty()) say_stop(ROUTINE, "E", "info", USAGE);
  MapSummary summary;
  // The summary is used only after the error text has been found empty.
  const std::string bad_map = summarize_map(map, summary);
  if (!bad_map.empty()) say_stop("info", "E", base_name(map), bad_map);
  if (json) {
    // The JSON form gets its final line feed here, while the plain text below is written exactly
    // as built.
    out << json_write(map_summary_json(summary, map)) << "\n";
  } else {
    out << map_summary_text(summary, map);
  }
  return 0;
}

}  // namespace

// The default width 1600 and the map range 1-11 are typed into this text and do not follow
// LOOK__DEFAULT_WIDTH and LOOK__LOW_RES_MAPS, so a change to those constants needs a change here
// too.
std::string zelk_tool_usage() {
  return "usage: zelk_tool SUBCOMMAND ARGUMENTS\n"
         "  orbit TIME                 orbit number and fraction of a time\n"
         "  time ORBIT [FRACTION]      time of an orbit position\n"
         "  ephem TIME                 spacecraft position [km] and velocity [km/s]\n"
         "  attitude TIME CAMERA       camera attitude quaternion, scalar last\n"
         "  pixel CAMERA MODE X Y      CCD polar and camera-frame angles of a pixel\n"
         "  quicklook MAP [OUT.png] [-counts|-badpix|-lowres=K|-all] [-width=N]\n"
         "                             PNG picture of a sky map file (default OUT: the map's\n"
         "                             name with .png for .fts.gz); -counts the count maps,\n"
         "                             -badpix the bad-pixel map, -lowres=K low-resolution\n"
         "                             map K (1-11), -all every map of the file on one\n"
         "                             picture; -width in pixels (default 1600)\n"
         "  info MAP [--json]          camera, mode, orbit, times, frames and, for each sky\n"
         "                             map, covered fraction, median, 1 and 99 percentiles\n"
         "                             and largest count\n"
         "  --version                  program version and build\n"
         "TIME is YYYY_DOY_hhmmss or YYYY_DOY_hhmmssfff.\n";
}

int zelk_tool_run(std::span<const std::string> args, std::ostream& out) {
  // The hooks go in before any subcommand runs, because even an argument error is reported through
  // say_stop.
  SayHooks hooks;
  hooks.local_time = time_local_text;
  say_install_hooks(hooks);
  os_install_message_hooks();
  if (args.empty()) {
    out << zelk_tool_usage();
    return 2;
  }
  const std::string& command = args[0];
  if (command == "orbit") return tool_orbit(args, out);
  if (command == "time") return tool_time(args, out);
  if (command == "ephem") return tool_ephem(args, out);
  if (command == "attitude") return tool_attitude(args, out);
  if (command == "pixel") return tool_pixel(args, out);
  if (command == "quicklook") return tool_quicklook(args, out);
  if (command == "info") return tool_info(args, out);
  // Compared as typed, without the dash trimming of the map commands, so "-version" ends in the
  // usage text.
  if (command == "--version") {
    if (args.size() != 1) say_stop(ROUTINE, "E", "version", "usage: zelk_tool --version");
    out << version_line("zelk_tool") << "\n";
    return 0;
  }
  out << zelk_tool_usage();
  return 2;
}

}  // namespace zelk
