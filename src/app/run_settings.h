// Run settings of zelk_qorm: camera, readout mode, frame source, destination, time range,
// calibration pattern and the keyword text that later stages consult themselves.
//
// A missing camera or mode holds the integer marker; a missing time holds the integer marker in
// both halves. The settings are resolved once, at start, and belong to the main routine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/keyword_scanner.h"
#include "time/time2.h"

namespace zelk {

class OrbitTable;

inline constexpr double VERSION = 7.06;
inline constexpr std::string_view CSAY = "zelk_qorm";
// Orbit fractions of the extended range (frames read for a map) and the limited range.
inline constexpr std::array<double, 2> FORBIT_EXT = {-0.2, 1.2};
inline constexpr std::array<double, 2> FORBIT_LTD = {0.25, 0.7};
// Default readout mode of cameras 1, 2 and 3.
inline constexpr std::array<std::int32_t, 3> MODE_CAM = {2, 2, 1};
// Frame database roots that stand for the drives of the drives file.
inline constexpr std::string_view SOURCE_DRIVES_B = "ZELKDB?";
inline constexpr std::string_view SOURCE_DRIVES_C = "ZELKDC?";

struct RunSettings {
  std::int32_t camera;
  std::int32_t mode;
  time2 TBEG;
  time2 TEND;
  std::string source;
  std::string destination;
  std::string pattern;
  std::string CARG;                          // keyword text, at most FOREIGN__KEYWORDS chars
  std::array<std::string, FOREIGN__SLOTS> CVAR;  // positional slots
};

// A time value with both halves missing.
time2 missing_time();
bool is_missing_time(const time2& t);

// Resolves the settings from the program arguments (argv[1..]); type must be 4. Orbit numbers
// and times convert on the run's orbit table `orbits`. Stops with the "zelk_foreign" messages
// for a missing source or destination directory or pattern file.
RunSettings zelk_foreign(int type, OrbitTable& orbits, std::span<const std::string> args);

// Reads a start or stop time: an orbit number (12345.5), an orbit and fraction (12345,0.5) or a
// time in the frame-name form (2003_100_000000). A blank text leaves the time missing.
time2 zelk_foreign_orbit_time(int type, OrbitTable& orbits, std::string_view text);
// The same for the value of `keyword` (start_time, stop_time): a text that is none of these
// forms (8e14, whose letter the number reader would take as a separator), an orbit number beyond
// 32 bits (8000000000) or a time beyond what a time value holds (fraction 1e31) stops the run
// ("zelk_foreign" E, status the keyword, the argument quoted).
time2 zelk_foreign_orbit_time(int type, OrbitTable& orbits, std::string_view text,
                              std::string_view keyword);

// The usage text, one line per option, each line ending with a line feed.
std::string zelk_qorm_usage();

}  // namespace zelk
