// Orbital (difference) patterns: the pattern named by the run, read once and reused while the
// name stays the same, and the check that it was made against the calibration pattern in use.
// A pattern is a frame image of the readout mode (1272 / 2^mode by 256 / 2^mode single-precision
// values, row by row); a blank name or a missing file gives a zero pattern. Nothing is written
// past the caller's buffer.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "time/time2.h"

namespace zelk {

// Files accepted.
//
// Location: $ZELKDB/orb/NAME.fts.gz when the dark-current keyword choice SDARK is -1, and
// $ZELKDB/orb_003/NAME.fts.gz or $ZELKDB/orb_010/NAME.fts.gz for SDARK 3 or 10 (NAME may hold
// the wildcards "*" and "?"; the first match in ascending name order is used).
//
// FITS file (gzip-compressed or not): the primary array is the pattern, NAXIS = 2, NAXIS1 =
// 1272 / 2^mode, NAXIS2 = 256 / 2^mode, any numeric BITPIX (read as single precision, undefined
// values become 0). Primary header keywords:
//   NAME      (else ORB_NAME)  text <= 50   name of the pattern, cNxxx_YYYY_DOY_hhmmss
//   ORBIT     (else ORB_NUM)   integer      orbit number
//   MIN_NAME                   text <= 50   name of the second pattern (required)
//   MIN_ORB   (else MIN_NUM)   integer      orbit of the second pattern
//   CAL_NAME                   text <= 50   calibration pattern name cNcal_YYYY_DOY_hhmmss the
//                                           pattern belongs to (required)
//   ZELK_ORB  (else 1.0)       double       version
// A required keyword missing (neither name present) stops the run ("orb_read" E); so does an
// image not of the mode's size (in zelk_orb_get) or larger than the buffer.

// Widths of the remembered names and of the header texts.
inline constexpr std::size_t ORB__NAME_LEN = 21;
inline constexpr std::size_t ORB__TEXT_LEN = 50;

// The orbital pattern state: the name last asked for, the CAL_NAME of the pattern last read
// (first 21 characters, blank when no file was found), and the header of the pattern last
// read. The run creates one and hands it to the map set-up; tests make their own.
struct OrbPatterns {
  std::string ORB_NAME;  // trimmed; blank initially
  std::string CAL_NAME;  // trimmed, at most ORB__NAME_LEN characters
  // Header values of the pattern read last into `store`.
  std::string name, min_name, cal_name;
  int number = 0, min_number = 0;
  double version = 0.0;
};

// The orbital pattern named `source` for `mode`, remembered in `store`.
//   source: pattern name (file name without ".fts.gz") or blank: pattern = 0 over the mode's
//     frame size, is_new = false.
//   SDARK: the run's dark-current keyword choice (-1, 3 or 10), which picks the directory.
//   cal_name: full file name of the calibration pattern in use (zelk_cal_get's name).
//   pattern: must hold cal_nx(mode) * cal_ny(mode) values; written when is_new.
//   is_new: the pattern was (re)loaded in this call (a missing file also counts: zero pattern,
//     warning "does not exist").
//   version: 0 unless a file was read (then ZELK_ORB or 1.0).
// Stops the run: SDARK not -1, 3 or 10 ("orb_get" E "sdark"); a pattern whose CAL_NAME is not
// the name (without directory and extension) of cal_name ("orb_get" E "wrong" "calibration
// pattern"; checked on every call with a non-blank source when both names are not blank).
void zelk_orb_get(OrbPatterns& store, std::string_view source, int mode, int SDARK,
                  std::string_view cal_name, std::span<float> pattern, bool& is_new,
                  double& version);

// Reads one pattern file (format above), its header into `store` and its image into pattern
// (nx, ny = its size). Library failures and an image larger than `pattern` stop the run
// ("orb_read" E).
void zelk_orb_read(OrbPatterns& store, std::string_view file, int& nx, int& ny,
                   std::span<float> pattern);

// Header values of the pattern read last into `store`.
void zelk_orb_version(const OrbPatterns& store, double& v);
// The digit in column 2 of the name, 0 when none.
void zelk_orb_camera(const OrbPatterns& store, int& c);
void zelk_orb_number(const OrbPatterns& store, int& n);
void zelk_orb_min_number(const OrbPatterns& store, int& n);
// Times after the first underscore of the pattern name, the second pattern's name and the
// calibration pattern name (template "ZELK"); an unreadable time stops the run.
void zelk_orb_time(const OrbPatterns& store, time2& t);
void zelk_orb_min_time(const OrbPatterns& store, time2& t);
void zelk_orb_cal_time(const OrbPatterns& store, time2& t);
void zelk_orb_name(const OrbPatterns& store, std::string& text);
void zelk_orb_min_name(const OrbPatterns& store, std::string& text);
void zelk_orb_cal_name(const OrbPatterns& store, std::string& text);

}  // namespace zelk
