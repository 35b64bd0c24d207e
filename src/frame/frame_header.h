// Frame header record `HDR`: the 95 double slots that travel with every frame.
//
// Slots are numbered 1..95 (`hdr.slot(n)`, stored at hdr.v[n - 1]). Whole numbers are exact
// doubles and are read back rounded to nearest, halves away from zero (`hdr.whole(n)`). The
// FLAGS word is spread over 17 slots holding 0 or 1. Slots 73-78 and 80-94 hold text as raw
// bytes, 8 characters per slot: they are moved with std::memcpy only and never used as numbers,
// so the record must be copied as a whole (plain assignment of HDR copies the bytes).
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "time/time2.h"

namespace zelk {

inline constexpr int HDR__SLOTS = 95;

// Slot numbers (1-based). Flag slots hold 1 when their FLAGS bit is set.
inline constexpr int HDR_BITPIX = 1;
inline constexpr int HDR_NX = 2;              // image width, pixels per row
inline constexpr int HDR_NY = 3;              // image height, rows
inline constexpr int HDR_FRAME_NR = 4;
inline constexpr int HDR_CAMERA = 5;          // 1..3
inline constexpr int HDR_ROI_MAP = 6;
inline constexpr int HDR_MODE = 7;            // 0..2
inline constexpr int HDR_SHUTTER = 10;        // 1 open, 0 closed (FLAGS bit 12)
inline constexpr int HDR_N_DATA = 11;
inline constexpr int HDR_TIME_DAY = 12;       // frame time, day count of the time2 value
inline constexpr int HDR_TIME_OF_DAY = 13;    // frame time, time of day [ms]
inline constexpr int HDR_EXPOSURE = 14;
inline constexpr int HDR_RA = 15;
inline constexpr int HDR_DEC = 16;
inline constexpr int HDR_ANGLE = 17;
inline constexpr int HDR_QUAT = 18;           // 18..21 attitude quaternion, scalar last
inline constexpr int HDR_RQUAT = 22;          // 22..25
inline constexpr int HDR_SUN = 26;            // 26..28 Sun direction
inline constexpr int HDR_MOON = 29;           // 29..31
inline constexpr int HDR_VENUS = 32;          // 32..34
inline constexpr int HDR_OBS_FRAM = 39;
inline constexpr int HDR_HEADROOM = 40;       // FLAGS bit 17: values were stored scaled down
inline constexpr int HDR_BOS_CHAN = 43;
inline constexpr int HDR_FIXED_BI = 44;
inline constexpr int HDR_CORRUPT = 45;
inline constexpr int HDR_CR_HITS = 46;
inline constexpr int HDR_ATTITUDE = 47;
inline constexpr int HDR_CCD_TEMP = 48;
inline constexpr int HDR_BAD_DATA = 49;
inline constexpr int HDR_PEDDARK_AVAILABLE = 50;  // FLAGS bit 0
inline constexpr int HDR_PEDDARK_GOOD = 51;       // FLAGS bit 1
inline constexpr int HDR_BAD_QUATERNION = 54;     // FLAGS bit 4
inline constexpr int HDR_CRAZY = 55;              // FLAGS bit 5
inline constexpr int HDR_PEDESTAL = 57;
inline constexpr int HDR_DARK_CUR = 58;
inline constexpr int HDR_DARK_AVE = 59;
inline constexpr int HDR_PED_SIGM = 60;
inline constexpr int HDR_DARK_SIG = 61;
inline constexpr int HDR_SQUARE = 62;
inline constexpr int HDR_CENTER = 63;
inline constexpr int HDR_N_PEDEST = 64;
inline constexpr int HDR_N_DARK_C = 65;
inline constexpr int HDR_N_SATURA = 66;
inline constexpr int HDR_N_POS_ME = 67;
inline constexpr int HDR_N_BIG_ME = 68;
inline constexpr int HDR_N_PIXSUM = 69;
inline constexpr int HDR_N_PIXDIF = 70;
inline constexpr int HDR_PIXSUM = 71;
inline constexpr int HDR_PIXDIF = 72;
inline constexpr int HDR_CAL_PATT = 73;       // text, slots 73-75, 24 characters
inline constexpr int HDR_ORB_PATT = 76;       // text, slots 76-78, 24 characters
inline constexpr int HDR_VERSION = 79;        // -1 when the file has no VERSION
inline constexpr int HDR_TLM_FILE = 80;       // text, bytes 1-60 of slots 80-94
inline constexpr int HDR_L1A_FILE = 81;       // text, bytes 61-120 of slots 80-94
inline constexpr int HDR_L1A_PNTR = 95;

// Text widths.
inline constexpr int HDR__PATT_CHARS = 24;
inline constexpr int HDR__FILE_CHARS = 60;

// The number of flag slots and the FLAGS bit each one holds (bits 7, 8, 9 have no slot).
inline constexpr int HDR__FLAGS = 17;
inline constexpr std::array<int, HDR__FLAGS> HDR_FLAG_SLOT = {8,  9,  10, 35, 36, 37, 38, 40, 41,
                                                              42, 50, 51, 52, 53, 54, 55, 56};
inline constexpr std::array<int, HDR__FLAGS> HDR_FLAG_BIT = {10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                             19, 0,  1,  2,  3,  4,  5,  6};

struct HDR {
  std::array<double, HDR__SLOTS> v{};  // v[n - 1] is slot n

  // REQUIRES: 1 <= n <= 95, and n not a text slot (73-78, 80-94) when the value is used as a
  // number.
  double& slot(int n) {
    assert(n >= 1 && n <= HDR__SLOTS);
    return v[static_cast<std::size_t>(n - 1)];
  }
  double slot(int n) const {
    assert(n >= 1 && n <= HDR__SLOTS);
    return v[static_cast<std::size_t>(n - 1)];
  }
  // Slot n rounded to the nearest integer, halves away from zero.
  long long whole(int n) const;
  // All 95 slots to 0.
  void clear() { v.fill(0.0); }
};

// Rounds to nearest, halves away from zero (the rounding of every whole-number slot).
long long hdr_round(double x);

// Moves the FLAGS word to and from the flag slots.
//   id 0: all 17 flag slots from the bits of `flags`;
//   id 1: `flags` rebuilt from all 17 slots (each slot rounded, shifted to its bit, summed);
//   other even id: slots 50-56 alone from bits 0-6;
//   other odd id: `flags` rebuilt from slots 50-56 alone (bits 0-6), other bits 0.
void zelk_hdr_flag(int id, std::int32_t& flags, HDR& hdr);

// Reads or writes one of the four texts.
//   id 73, 76: `text` = the 24 characters of slots 73-75 / 76-78;
//   id 80, 81: `text` = bytes 1-60 / 61-120 of slots 80-94;
//     (reads are blank-padded or cut to the size of `text`)
//   id -73, -76: the first 24 characters of `text`, blank-padded, into the slots;
//   id -80, -81: `text`, blank-padded or cut to 60, replaces its half; the other half stays.
//   Any other id does nothing.
void zelk_hdr_str(int id, HDR& hdr, std::span<char> text);

// Convenience forms: the full-width text of id 73, 76, 80 or 81 (blank for any other id), and
// writing a text with id -73, -76, -80 or -81.
std::string zelk_hdr_get_str(int id, const HDR& hdr);
void zelk_hdr_set_str(int id, HDR& hdr, std::string_view text);

// The frame time: t = (slot 12 rounded, slot 13 rounded).
void zelk_hdr_time(const HDR& hdr, time2& t);
time2 zelk_hdr_time(const HDR& hdr);

}  // namespace zelk
