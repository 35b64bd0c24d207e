// Closed-shutter calibration patterns: the pattern database of each camera (listed once per
// run, at most CAL__NCAL files per camera, in ascending time), the choice of the pattern for a
// frame time, and the pattern read last (its image is the caller's; its header values stay here
// until the next read). Patterns are frame images: nx = 1272 / 2^mode by ny = 256 / 2^mode
// single-precision values, row by row; nothing is ever written past the caller's buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "time/time2.h"

namespace zelk {

// Files accepted.
//
// Database: $ZELKDB/cal/cNcal_YYYY_DOY_hhmmss.fts.gz (N = camera 1-3); the time after the first
// underscore of the name is the pattern's time. Files are listed by the search pattern
// $ZELKDB/cal/cNcal_*.fts.gz in ascending name order (= ascending time).
//
// FITS pattern (gzip-compressed or not): HDU 3s+1 (HDU 1 = primary) for mask state s = 0, 1
// holds the keywords below and the mode 0 image; HDU 3s+1+m holds the image of readout mode m
// (m = 0, 1, 2), NAXIS = 2, NAXIS1 = 1272 / 2^m, NAXIS2 = 256 / 2^m, any numeric BITPIX (read as
// single precision, undefined values become 0). So a file for both mask states has 6 HDUs:
// 1 (keywords, mode 0), 2 (mode 1), 3 (mode 2), 4 (keywords, mode 0), 5 (mode 1), 6 (mode 2);
// a file used only with mask state 0 needs HDUs 1-3 only.
//   NAME      text (<= 50 chars)  pattern name cNcal_YYYY_DOY_hhmmss; absent: the file name
//                                  without directory and extension
//   FRAME1..FRAME25  text          frame names (the consecutive ones from FRAME1; none needed)
//   T_BEG, T_END     text          YYYY_DOY_hhmmss; required
//   DARK_VAL  float                dark current of the pattern; required, neither 0 nor
//                                  infinite nor NaN (the run stops: the pattern is scaled by
//                                  the frame's dark current divided by this one)
//   CCD_TEMP  logical              optional (warning "keyword not found" when absent)
//   N_CRAYS   integer              optional (warning "keyword not found" when absent)
//   ZELK_CAL  double               pattern version; absent: 1.0
// An image whose size is not that of its mode is refused (run stops, status 2).
//
// Text pattern (an explicitly named file whose extension does not begin with ".fts"): five
// header lines (ignored); then for each of the ny rows of the mode the nx values of the row,
// 20 per line, each in a field of 9 characters (Fortran F9.3: written with a decimal point,
// right-justified), every row starting on a new line (so a mode 0 row takes 64 lines, the last
// holding 12 values); then one line with the dark current in a field of 10 characters (F10.4).
// A field must hold one number with a decimal point or an exponent (blanks around it allowed);
// characters past the last field of a line are ignored. A file that does not read this way
// stops the run with the file name and line number; so does a dark current of 0. Text patterns
// have version 0.

// Capacity of the database index per camera (reported as "NCAL").
inline constexpr int CAL__NCAL = 400;
// Width of a full file name and of the header texts.
inline constexpr std::size_t CAL__FILE_LEN = 256;
inline constexpr std::size_t CAL__TEXT_LEN = 50;
// Frame names read from a pattern header.
inline constexpr int CAL__FRAMES = 25;
// Largest pattern (mode 0).
inline constexpr int CAL__VALUES = 1272 * 256;  // 325632

// Pattern size of a readout mode 0-2: 1272 / 2^mode by 256 / 2^mode.
constexpr int cal_nx(int mode) { return 1272 >> mode; }
constexpr int cal_ny(int mode) { return 256 >> mode; }

// The pattern store: the database index, the cache of the pattern in memory and the header of
// the pattern read last. The run creates one and hands it to the map set-up; tests make their
// own.
struct CalPatterns {
  // Made, copied and ended in calibration_patterns.cpp: clang 14 crashes building this type's
  // implicit members, and the fuzz build compiles only that file with g++ (see CMakeLists.txt).
  CalPatterns();
  ~CalPatterns();
  CalPatterns(const CalPatterns&);
  CalPatterns& operator=(const CalPatterns&);
  CalPatterns(CalPatterns&&) noexcept;
  CalPatterns& operator=(CalPatterns&&) noexcept;

  // Index, per camera 1-3 (array position camera - 1); k = 1..CAL_N is position k - 1.
  std::array<int, 3> CAL_N{-1, -1, -1};  // -1 until the camera has been listed
  std::array<std::array<std::string, CAL__NCAL>, 3> CAL_F{};
  std::array<std::array<time2, CAL__NCAL>, 3> CAL_T{};
  // Cache: camera, mode, mask state and index k of the pattern read last from the database.
  int CAL_ICAM = 0;
  int CAL_MODE = -1;
  int CAL_MASK = -1;
  int CAL_I = 0;
  // Header values of the pattern read last.
  std::string name;                                  // NAME (<= 50 characters)
  std::array<std::string, CAL__FRAMES> frames{};     // FRAME1..
  int nframes = 0;
  time2 t_beg{}, t_end{};
  double version = 0.0;
  bool tfloat = false;   // CCD_TEMP
  int cr_count = 0;      // N_CRAYS
};

// Lists the database of every camera not listed yet into `store`. More than CAL__NCAL files for
// a camera stops the run ("cal_get" E "NCAL" "parameter too small").
void zelk_cal_init(CalPatterns& store);

// What a pattern is asked for: the frame's camera (1-3), readout mode (0-2) and mask state
// (0, 1) (the map's options), the pattern source and the target time (the frame's).
struct CalRequest {
  std::string_view source;  // the frame's pattern name, or blank (see zelk_cal_get)
  int selection = 0;        // 0 (the sky map assembly) or 1; any other value behaves as 0
  int camera = 0;
  int mode = 0;
  int mask = 0;
  time2 t{};
};

// The pattern for request r, from the index and cache of `store` (which keeps the header of the
// pattern read).
//   r.source: blank or "ZELKDB?" = choose from the database by time: mode 0 (or selection 1)
//     takes the nearest pattern (a tie takes the earlier), modes 1 and 2 with selection 0 the
//     last one at or before t; t before the first pattern: modes 1, 2 with selection 0 stop
//     ("preceeds 1st pattern"), otherwise the first is used with a warning. A bare name (no
//     directory, no extension): the first database entry of the camera (from the cached index
//     on) whose file name contains it. Anything else: a file read directly (".fts..." as FITS,
//     any other extension as a text pattern).
//     Target times must not go backwards: the search starts at the cached index.
//   name: full file name of the pattern in use (or r.source for a direct file).
//   pattern, dark: written only when a pattern is read (is_new). pattern must hold
//     cal_nx(mode) * cal_ny(mode) values.
//   is_new: a pattern was read in this call (always for a direct file).
//   version: 0 unless a FITS pattern was read (then ZELK_CAL or 1.0).
void zelk_cal_get(CalPatterns& store, const CalRequest& r, std::string& name,
                  std::span<float> pattern, float& dark, bool& is_new, double& version);

// Reads one FITS pattern file (format above): the header of HDU 3 mask + 1 (into `store`) and the
// image of HDU 3 mask + 1 + mode into pattern (nx, ny = its size). Library failures, an image not
// of the mode's size or larger than `pattern` stop the run ("cal_read" E).
void zelk_cal_read(CalPatterns& store, std::string_view file, int mode, int mask, float& dark,
                   int& nx, int& ny, std::span<float> pattern);
// The same reading from the bytes of a FITS pattern file (gzip-compressed or not) handed over in
// memory, `file` naming it in the messages and the pattern name (the fuzz targets read this
// way); nothing is noted as a run input.
void zelk_cal_read_memory(CalPatterns& store, std::string_view file,
                          std::span<const std::uint8_t> bytes, int mode, int mask, float& dark,
                          int& nx, int& ny, std::span<float> pattern);

// Reads one text pattern (format above) for `mode` into pattern and dark. Stops the run
// ("cal_read" E) when the file cannot be opened or a line does not read in the layout.
void zelk_cal_read_text(std::string_view file, int mode, std::span<float> pattern, float& dark);

// Header values of the pattern read last into `store`.
void zelk_cal_version(const CalPatterns& store, double& v);
void zelk_cal_tfloat(const CalPatterns& store, bool& b);
void zelk_cal_cr_count(const CalPatterns& store, int& n);
// Copies the first min(n, count, names.size()) frame names; warns "cal_read" W "frames" "not
// all names returned" when n is smaller than the count. Returns the number copied.
int zelk_cal_frames(const CalPatterns& store, int n, std::span<std::string> names);
void zelk_cal_caltime(const CalPatterns& store, time2& t_beg, time2& t_end);
// Time after the first underscore of NAME (template "ZELK"); stops on an unreadable name.
void zelk_cal_time(const CalPatterns& store, time2& t);
// Digit in column 2 of NAME (0 when there is none).
void zelk_cal_camera(const CalPatterns& store, int& c);
void zelk_cal_name(const CalPatterns& store, std::string& text);

}  // namespace zelk
