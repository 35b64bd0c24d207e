#include "frame/nic_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "os/handle_pool.h"
#include "os/open_file.h"
#include "support/messages.h"
#include "time/time2.h"
#include "time/time_text.h"

namespace zelk {

namespace {

// Byte offsets of the NIC header fields (from the header start, trailer byte 4).
constexpr int NIC_FRAME_NR = 0;    // int32
constexpr int NIC_CAMERA = 4;      // int8 x 4: camera, ROI map, mode, flag (slot 8)
constexpr int NIC_BITPIX = 8;      // int16
constexpr int NIC_FLAG9 = 10;      // int8 x 2: flag (slot 9), shutter open (slot 10)
constexpr int NIC_NX = 12;         // int32 x 3: width, height, number of data values
constexpr int NIC_START = 24;      // double: start time [s] from 2000 January 1, 12 h
constexpr int NIC_END = 32;        // double: end time, same scale
constexpr int NIC_JD = 40;         // double: Julian Date of the frame time
constexpr int NIC_YEAR = 48;       // int16 x 4: year, day of year, hour, minute
constexpr int NIC_SECONDS = 56;    // single: seconds with fraction
constexpr int NIC_RA = 60;         // single x 3: right ascension, declination, angle
constexpr int NIC_QUAT = 72;       // double x 8: attitude and second quaternion
constexpr int NIC_SUN = 136;       // single x 6: Sun and Moon directions
constexpr int NIC_FLAGS35 = 160;   // int8 x 4: slots 35-38
constexpr int NIC_BAD_DATA = 164;  // double
constexpr int NIC_FIXED = 172;     // 10 bytes not read; written as 0
constexpr int NIC_OBS_FRAM = 182;  // int32
constexpr int NIC_HEADROOM = 186;  // int8 x 7: slots 40-46
constexpr int NIC_ATTITUDE = 194;  // single
constexpr int NIC_CCD_TEMP = 198;  // single
constexpr int NIC_FILES = 256;     // 120 raw bytes: slots 80-94
constexpr int NIC_L1A_PNTR = 376;  // int32

constexpr int NIC__FILE_BYTES = 120;
constexpr int NIC__FIXED_BYTES = 10;

// Slot 9 (FLAGS bit 11) is 0 in NIC frames whose size entries were never filled.
constexpr int HDR_SLOT9 = 9;

using Header = std::array<unsigned char, NIC__TRAILER>;

template <typename T>
T get(const Header& h, int offset) {
  T v;
  std::memcpy(&v, h.data() + offset, sizeof v);
  return v;
}

template <typename T>
void put(Header& h, int offset, T v) {
  std::memcpy(h.data() + offset, &v, sizeof v);
}

// A slot value as an integer of type T: rounded, halves away from zero, held to T's range (a
// header field cannot carry more).
template <typename T>
T whole_as(const HDR& hdr, int slot) {
  const double r = std::round(hdr.slot(slot));
  if (!(r >= static_cast<double>(std::numeric_limits<T>::min()))) {
    return std::numeric_limits<T>::min();
  }
  if (r > static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// Whole seconds from 2000 January 1, 12 h to t (days x 86400 plus the time of day in seconds,
// truncated).
long long seconds_from_j2000_noon(const time2& t) {
  const std::int32_t units = time2units();
  time2 p;
  time2 tt = t;
  time2twothousand(0, tt, p);
  const time2 noon = time2delta(p, time2{0, units / 2});
  const std::int32_t per_second = units / 86400;
  return static_cast<long long>(noon.day) * 86400 + (per_second > 0 ? noon.tod / per_second : 0);
}

// Julian Date of t as a double (the Julian Date pair taken as days).
double julian_date(const time2& t) {
  time2 tt = t;
  time2 p;
  time2jd(0, tt, p);
  double d = 0.0;
  time2day8(0, p, d);
  return d;
}

// The frame time of a header: hours, minutes and seconds give a time of day, the day of year
// and the year the day. Fields whose sum does not fit a time of day give false, with the
// reason in `why`.
bool header_time(const Header& h, time2& t, std::string& why) {
  const std::int32_t year = get<std::int16_t>(h, NIC_YEAR);
  const std::int32_t doy = get<std::int16_t>(h, NIC_YEAR + 2);
  const std::int32_t hour = get<std::int16_t>(h, NIC_YEAR + 4);
  const std::int32_t minute = get<std::int16_t>(h, NIC_YEAR + 6);
  const float seconds = get<float>(h, NIC_SECONDS);

  const std::int64_t per_hour = time2units() / 24;
  const std::int64_t per_minute = per_hour / 60;
  const std::int64_t per_second = per_minute / 60;
  constexpr double LIMIT = 2147483647.0;
  bool ok = std::isfinite(seconds) && std::fabs(seconds) < 1.0e6f;
  std::array<std::int32_t, 4> hms{hour, minute, 0, 0};
  if (ok) {
    const float whole = std::trunc(seconds);
    // The fraction as milliseconds, in the precision of the field.
    const float rest = std::round((seconds - whole) * 1000.0f);
    hms[2] = static_cast<std::int32_t>(whole);
    hms[3] = static_cast<std::int32_t>(rest);
    // Every partial sum of the time of day must fit in 32 bits.
    const std::int64_t terms[4] = {hour * per_hour, minute * per_minute, hms[2] * per_second,
                                   hms[3]};
    std::int64_t sum = 0;
    for (std::int64_t term : terms) {
      sum += term;
      if (std::fabs(static_cast<double>(term)) > LIMIT ||
          std::fabs(static_cast<double>(sum)) > LIMIT) {
        ok = false;
      }
    }
  }
  if (!ok) {
    char text[96];
    std::snprintf(text, sizeof text, "frame time out of range: %d:%d:%g", hour, minute,
                  static_cast<double>(seconds));
    why = text;
    return false;
  }
  time2 tod;
  time2hms(1, tod, hms);
  time2 ydoy{doy + tod.day, tod.tod};
  std::int32_t y = year;
  time2ydoy(1, t, y, ydoy);
  return true;
}

bool decode(const Header& h, HDR& hdr, std::string& why) {
  hdr.clear();
  hdr.slot(HDR_FRAME_NR) = get<std::int32_t>(h, NIC_FRAME_NR);
  for (int k = 0; k < 4; ++k) hdr.slot(HDR_CAMERA + k) = get<std::int8_t>(h, NIC_CAMERA + k);
  hdr.slot(HDR_BITPIX) = get<std::int16_t>(h, NIC_BITPIX);
  hdr.slot(HDR_SLOT9) = get<std::int8_t>(h, NIC_FLAG9);
  hdr.slot(HDR_SHUTTER) = get<std::int8_t>(h, NIC_FLAG9 + 1);
  hdr.slot(HDR_NX) = get<std::int32_t>(h, NIC_NX);
  hdr.slot(HDR_NY) = get<std::int32_t>(h, NIC_NX + 4);
  hdr.slot(HDR_N_DATA) = get<std::int32_t>(h, NIC_NX + 8);
  for (int k = 0; k < 3; ++k) hdr.slot(HDR_RA + k) = get<float>(h, NIC_RA + 4 * k);
  for (int k = 0; k < 8; ++k) hdr.slot(HDR_QUAT + k) = get<double>(h, NIC_QUAT + 8 * k);
  for (int k = 0; k < 6; ++k) hdr.slot(HDR_SUN + k) = get<float>(h, NIC_SUN + 4 * k);
  for (int k = 0; k < 4; ++k) hdr.slot(35 + k) = get<std::int8_t>(h, NIC_FLAGS35 + k);
  hdr.slot(HDR_BAD_DATA) = get<double>(h, NIC_BAD_DATA);
  hdr.slot(HDR_OBS_FRAM) = get<std::int32_t>(h, NIC_OBS_FRAM);
  for (int k = 0; k < 7; ++k) hdr.slot(HDR_HEADROOM + k) = get<std::int8_t>(h, NIC_HEADROOM + k);
  hdr.slot(HDR_ATTITUDE) = get<float>(h, NIC_ATTITUDE);
  hdr.slot(HDR_CCD_TEMP) = get<float>(h, NIC_CCD_TEMP);
  static_assert(NIC__FILE_BYTES == 15 * sizeof(double));
  std::memcpy(hdr.v.data() + (HDR_TLM_FILE - 1), h.data() + NIC_FILES, NIC__FILE_BYTES);
  hdr.slot(HDR_L1A_PNTR) = get<std::int32_t>(h, NIC_L1A_PNTR);

  time2 t;
  if (!header_time(h, t, why)) return false;
  hdr.slot(HDR_TIME_DAY) = t.day;
  hdr.slot(HDR_TIME_OF_DAY) = t.tod;

  const double start = get<double>(h, NIC_START);
  if (static_cast<double>(seconds_from_j2000_noon(t)) != std::round(start)) {
    why = "inconsistent start_ut in " + ctime2str("YYYY_DOY_hhmmss", t);
    return false;
  }
  if (julian_date(t) != get<double>(h, NIC_JD)) {
    why = "inconsistent julian date in " + ctime2str("YYYY_DOY_hhmmss", t);
    return false;
  }
  const double e = std::round(get<double>(h, NIC_END) - start);
  hdr.slot(HDR_EXPOSURE) = e;
  if (e != NIC__EXPOSURE) {
    char text[48];
    std::snprintf(text, sizeof text, "%.0f", e);
    say("NicHdr", "W", "exposure", std::string("time in seconds is ") + text);
  }
  return true;
}

void encode(const HDR& hdr, Header& h) {
  h.fill(0);
  put(h, NIC_FRAME_NR, whole_as<std::int32_t>(hdr, HDR_FRAME_NR));
  for (int k = 0; k < 4; ++k) put(h, NIC_CAMERA + k, whole_as<std::int8_t>(hdr, HDR_CAMERA + k));
  put(h, NIC_BITPIX, whole_as<std::int16_t>(hdr, HDR_BITPIX));
  put(h, NIC_FLAG9, whole_as<std::int8_t>(hdr, HDR_SLOT9));
  put(h, NIC_FLAG9 + 1, whole_as<std::int8_t>(hdr, HDR_SHUTTER));
  put(h, NIC_NX, whole_as<std::int32_t>(hdr, HDR_NX));
  put(h, NIC_NX + 4, whole_as<std::int32_t>(hdr, HDR_NY));
  put(h, NIC_NX + 8, whole_as<std::int32_t>(hdr, HDR_N_DATA));

  const time2 t = zelk_hdr_time(hdr);
  const double start = static_cast<double>(seconds_from_j2000_noon(t));
  put(h, NIC_START, start);
  put(h, NIC_END, start + std::round(hdr.slot(HDR_EXPOSURE)));
  put(h, NIC_JD, julian_date(t));
  time2 tt = t;
  std::int32_t year = 0;
  time2 ydoy;
  time2ydoy(0, tt, year, ydoy);
  std::array<std::int32_t, 4> hms{};
  time2 tod{0, ydoy.tod};
  time2hms(0, tod, hms);
  put(h, NIC_YEAR, static_cast<std::int16_t>(year));
  put(h, NIC_YEAR + 2, static_cast<std::int16_t>(ydoy.day));
  put(h, NIC_YEAR + 4, static_cast<std::int16_t>(hms[0]));
  put(h, NIC_YEAR + 6, static_cast<std::int16_t>(hms[1]));
  // Milliseconds below 1000 stay below the next whole second in single precision, so the
  // reader's truncation and rounding give them back.
  put(h, NIC_SECONDS, static_cast<float>(hms[2]) + static_cast<float>(hms[3]) / 1000.0f);

  for (int k = 0; k < 3; ++k) put(h, NIC_RA + 4 * k, static_cast<float>(hdr.slot(HDR_RA + k)));
  for (int k = 0; k < 8; ++k) put(h, NIC_QUAT + 8 * k, hdr.slot(HDR_QUAT + k));
  for (int k = 0; k < 6; ++k) put(h, NIC_SUN + 4 * k, static_cast<float>(hdr.slot(HDR_SUN + k)));
  for (int k = 0; k < 4; ++k) put(h, NIC_FLAGS35 + k, whole_as<std::int8_t>(hdr, 35 + k));
  put(h, NIC_BAD_DATA, hdr.slot(HDR_BAD_DATA));
  static_assert(NIC_FIXED + NIC__FIXED_BYTES == NIC_OBS_FRAM);  // left 0
  put(h, NIC_OBS_FRAM, whole_as<std::int32_t>(hdr, HDR_OBS_FRAM));
  for (int k = 0; k < 7; ++k) {
    put(h, NIC_HEADROOM + k, whole_as<std::int8_t>(hdr, HDR_HEADROOM + k));
  }
  put(h, NIC_ATTITUDE, static_cast<float>(hdr.slot(HDR_ATTITUDE)));
  put(h, NIC_CCD_TEMP, static_cast<float>(hdr.slot(HDR_CCD_TEMP)));
  std::memcpy(h.data() + NIC_FILES, hdr.v.data() + (HDR_TLM_FILE - 1), NIC__FILE_BYTES);
  put(h, NIC_L1A_PNTR, whole_as<std::int32_t>(hdr, HDR_L1A_PNTR));
}

}  // namespace

bool breadnic_bytes(std::span<const std::uint8_t> bytes, int capacity, int& nx, int& ny,
                    int& nbytes, std::span<float> values, std::string& trailer, std::string* why) {
  nx = ny = nbytes = 0;
  trailer.assign(NIC__TRAILER, ' ');
  auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  constexpr std::size_t SIZE_BYTES = 3 * NIC__RECL;
  if (bytes.size() < SIZE_BYTES) return fail("file ends before image size");
  std::array<std::int16_t, 3> size{};
  std::memcpy(size.data(), bytes.data(), SIZE_BYTES);
  const int width = size[0];
  const int height = size[1];
  const int pixel_bytes = size[2];
  if (width < 0 || height < 0) {
    return fail("negative image size " + std::to_string(width) + " x " + std::to_string(height));
  }
  if (pixel_bytes != NIC__PIXEL_BYTES) {
    return fail("pixels of " + std::to_string(pixel_bytes) + " bytes (2 bytes only)");
  }
  const long long n = static_cast<long long>(width) * height;
  const long long room =
      std::min<long long>(std::max(capacity, 0), static_cast<long long>(values.size()));
  if (n > room) return fail("array not big enough");

  // The pixel records follow the size records, one 16-bit value each.
  const std::uint8_t* pixels = bytes.data() + SIZE_BYTES;
  const long long present = static_cast<long long>((bytes.size() - SIZE_BYTES) / NIC__RECL);
  const long long whole = std::min(n, present);
  for (long long i = 0; i < whole; ++i) {
    std::uint16_t v = 0;
    std::memcpy(&v, pixels + NIC__RECL * i, sizeof v);
    values[static_cast<std::size_t>(i)] = static_cast<float>(v);
  }
  if (whole < n) {
    return fail("file ends at pixel " + std::to_string(whole + 1) + " of " + std::to_string(n));
  }
  // The trailer: whole records only, until 512 bytes are in or the file ends.
  const std::size_t after = SIZE_BYTES + static_cast<std::size_t>(NIC__RECL * n);
  const std::size_t records =
      std::min<std::size_t>((bytes.size() - after) / NIC__RECL, NIC__TRAILER / NIC__RECL);
  std::memcpy(trailer.data(), bytes.data() + after, records * NIC__RECL);
  nx = width;
  ny = height;
  nbytes = pixel_bytes;
  return true;
}

bool breadnic(int nic_mode, std::string& file, int capacity, int& nx, int& ny, int& nbytes,
              std::span<float> values, std::string& trailer, std::string* why) {
  nx = ny = nbytes = 0;
  trailer.assign(NIC__TRAILER, ' ');
  std::string name = file;
  int handle = 0;
  // The bits are or-ed in, so that a caller's word that already has them keeps its meaning.
  if (!bopenfile(nic_mode | NIC__OPEN_BITS, handle, name, NIC__RECL)) {
    if (why != nullptr) *why = "cannot be opened";
    return false;
  }
  LunGuard lun(handle);
  // What the records can hold: the size records, the pixels that fit and the trailer; a longer
  // file is read no further.
  const long long room =
      std::min<long long>(std::max(capacity, 0), static_cast<long long>(values.size()));
  const std::size_t most = static_cast<std::size_t>(zelk_frm_nic_bytes(room));
  std::vector<std::uint8_t> bytes(most);
  std::FILE* stream = lun_file(handle);
  std::size_t got = 0;
  if (std::fseek(stream, 0, SEEK_SET) == 0) got = std::fread(bytes.data(), 1, most, stream);
  bytes.resize(got);
  if (!breadnic_bytes(bytes, capacity, nx, ny, nbytes, values, trailer, why)) return false;
  file = name;
  return true;
}

long long zelk_frm_nic_bytes(long long pixels) {
  return 3LL * NIC__RECL + NIC__RECL * std::max(pixels, 0LL) + NIC__TRAILER;
}

bool nichdr(int direction, std::span<char> text, HDR& hdr, std::string* why) {
  Header h{};
  if (direction == 1) {
    std::memcpy(h.data(), text.data(), std::min<std::size_t>(text.size(), h.size()));
    std::string reason;
    if (!decode(h, hdr, reason)) {
      if (why != nullptr) *why = reason;
      return false;
    }
  } else if (direction == 0) {
    encode(hdr, h);
    std::memcpy(text.data(), h.data(), std::min<std::size_t>(text.size(), h.size()));
  }
  return true;
}

namespace {
// The header of a NIC frame read, with the size entries fixed when they were never filled.
bool nic_header(std::string& trailer, int nx, int ny, HDR& hdr, std::string_view name,
                std::string& why) {
  if (!nichdr(1, std::span<char>(trailer).subspan(NIC__HEADER_OFFSET), hdr, &why)) return false;
  if (hdr.whole(HDR_SLOT9) == 0 || hdr.whole(HDR_NX) == 0 || hdr.whole(HDR_NY) == 0) {
    say("frm_read", "W", name, "fixed frame size entries");
    hdr.slot(HDR_SLOT9) = 1;
    hdr.slot(HDR_NX) = nx;
    hdr.slot(HDR_NY) = ny;
    hdr.slot(HDR_N_DATA) = static_cast<double>(nx) * ny;
  }
  return true;
}
}  // namespace

bool zelk_frm_read_nic(int nic_mode, const std::string& file, int capacity, int& nx, int& ny,
                       int& nbytes, std::span<float> frame, HDR& hdr, std::string_view name,
                       std::string& why) {
  std::string opened = file;
  std::string trailer;
  if (!breadnic(nic_mode, opened, capacity, nx, ny, nbytes, frame, trailer, &why)) return false;
  return nic_header(trailer, nx, ny, hdr, name, why);
}

bool zelk_frm_read_nic_bytes(std::span<const std::uint8_t> bytes, int capacity, int& nx,
                             int& ny, int& nbytes, std::span<float> frame, HDR& hdr,
                             std::string_view name, std::string& why) {
  std::string trailer;
  if (!breadnic_bytes(bytes, capacity, nx, ny, nbytes, frame, trailer, &why)) return false;
  return nic_header(trailer, nx, ny, hdr, name, why);
}

}  // namespace zelk
