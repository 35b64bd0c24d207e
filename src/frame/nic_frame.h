// Legacy NIC frame files: 2-byte records in host byte order: nx, ny, bytes per pixel (2), the
// nx x ny pixels row by row as unsigned 16-bit values (0..65535), then a 512-byte trailer whose
// bytes 4..512 hold the NIC header (fields at fixed byte offsets, host byte order). Reading never
// writes past the caller's image buffer. A file that cannot be read (a larger image, a negative
// size, a pixel size other than 2 bytes, a file that ends inside the image, a header whose times
// disagree) is no frame: the reason is returned, nothing stops the run, and the frame reader
// reports it and goes on with the next frame. A frame is read from the bytes of its file
// (breadnic_bytes); breadnic opens the file through the file layer and reads those bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frame/frame_header.h"
#include "os/open_file.h"

namespace zelk {

// Trailer and header sizes [bytes]; the header starts at trailer byte 4 (offset 3).
inline constexpr int NIC__TRAILER = 512;
inline constexpr int NIC__HEADER_OFFSET = 3;
inline constexpr int NIC__HEADER = NIC__TRAILER - NIC__HEADER_OFFSET;  // 509
// Bits added to the caller's open option word: record length in bytes, and OPEN__NORECL (no
// effect on direct access). With the main loop's 131589 the word is 164485.
inline constexpr int NIC__OPEN_BITS = OPEN__RECLBYTES | OPEN__NORECL;
// Record length [bytes].
inline constexpr int NIC__RECL = 2;
// The only pixel size that can be read one pixel per 2-byte record.
inline constexpr int NIC__PIXEL_BYTES = 2;
// The exposure [s] of a regular frame; others are used with a warning.
inline constexpr int NIC__EXPOSURE = 4;

// Reads a NIC file.
//   nic_mode: option word of the open (the main loop's 131589), combined with NIC__OPEN_BITS;
//   file: in the name, out the full name opened (a ".gz" name is read from a private copy);
//   capacity: the number of values `values` may receive (never more than values.size() are
//     written);
//   nx, ny, nbytes: records 1-3; values: the pixels, 0..65535 (-1 in a record reads 65535);
//   trailer: 512 bytes; a file that ends inside the trailer leaves blanks after its last full
//     record.
// Returns false, with nx = ny = nbytes = 0 and a blank trailer, when the file cannot be opened
// or read, with the reason in *why when given ("cannot be opened", "array not big enough" when
// the image does not fit, a negative size, pixels not of 2 bytes, a file that ends before its
// last pixel); no message. `values` may then hold part of the image.
bool breadnic(int nic_mode, std::string& file, int capacity, int& nx, int& ny, int& nbytes,
              std::span<float> values, std::string& trailer, std::string* why = nullptr);

// breadnic on the bytes of a NIC file (`bytes`: the whole file, or at least its first
// zelk_frm_nic_bytes(capacity) bytes, which is all that is ever read). Same outputs and reasons.
bool breadnic_bytes(std::span<const std::uint8_t> bytes, int capacity, int& nx, int& ny,
                    int& nbytes, std::span<float> values, std::string& trailer,
                    std::string* why = nullptr);

// The most bytes of a NIC file that are read for an image of `pixels` values [bytes]: the three
// size records, the pixel records and the trailer.
long long zelk_frm_nic_bytes(long long pixels);

// Converts the NIC header.
//   direction 1: `text` (the trailer from its fourth byte; bytes beyond it count as 0) into
//     `hdr`: every slot the header carries, all others 0 (Venus, the pedestal and dark current
//     slots 50-79 among them). The frame time is checked against the start-time and Julian Date
//     fields: a frame time out of range or inconsistent with them gives false, with the reason
//     in *why when given ("inconsistent start_ut in YYYY_DOY_hhmmss", "inconsistent julian date
//     in ..."); an exposure other than 4 s is reported ("NicHdr" W "exposure") and kept in
//     slot 14.
//   direction 0: the header bytes built from `hdr` into `text` (its first min(size, 512)
//     bytes; the header's unused bytes are 0). Start time = the whole seconds from 2000 January 1,
//     12 h to the frame time, end time = start time + slot 14, so direction 1 reads it back.
//   Any other direction does nothing. Times of day are in the program's millisecond units.
// Returns true except for a direction 1 header that fails its checks.
bool nichdr(int direction, std::span<char> text, HDR& hdr, std::string* why = nullptr);

// Step of the frame reader for a NIC name: breadnic and nichdr direction 1 on `file` into
// `frame` and `hdr`, then, when slot 9, 2 or 3 is 0, the report "frm_read" W `name` "fixed frame
// size entries" with slot 9 = 1, slots 2, 3 = nx, ny and slot 11 = nx ny. Returns false, with
// the reason in `why`, when the file could not be opened or read.
bool zelk_frm_read_nic(int nic_mode, const std::string& file, int capacity, int& nx, int& ny,
                       int& nbytes, std::span<float> frame, HDR& hdr, std::string_view name,
                       std::string& why);
// The same on the bytes of the file (breadnic_bytes).
bool zelk_frm_read_nic_bytes(std::span<const std::uint8_t> bytes, int capacity, int& nx,
                             int& ny, int& nbytes, std::span<float> frame, HDR& hdr,
                             std::string_view name, std::string& why);

}  // namespace zelk
