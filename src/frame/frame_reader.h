// In-memory entry point (the bytes of a frame file in, the frame out):
//   bool FrameReader::zelk_frm_read_memory(std::string_view name,
//                                          std::span<const std::uint8_t> bytes, int capacity,
//                                          int SDARK, int& nx, int& ny, int& nbytes,
//                                          std::span<float> frame, HDR& hdr, float& factor);
//
// Frame reader: one frame file (FITS, gzip-compressed or not) into the frame image and its
// header record, with the onboard scaling undone (the headroom correction), so that every frame
// leaves here in the same units. A frame file is taken into memory whole before it is read: only
// a regular file is opened (a FIFO or a device under a frame's name is skipped, never waited
// on), and a gzip file is decompressed here, never beyond the most a frame file of its mode can
// hold (zelk_frm_file_bound), whatever its gzip trailer claims. The decompressed bytes go into
// one buffer of the reader (a FrameReader), grown to the largest frame met and reused for every
// frame (the program reads its frames one at a time). The image holds up to FRM__NX x FRM__NY
// single-precision values row by row: pixel (i, j), i = 1..nx, j = 1..ny, is value
// (j - 1) nx + i; binned modes fill the first 636 x 128 or 318 x 64. A frame is read only when its image is the size of its
// readout mode (MODE 0..2); nothing is ever written past the buffer.
// Also checks the run's dark-current keyword choice SDARK (the caller owns it and hands it to
// every read) and holds the camera 3 mask periods.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frame/frame_header.h"
#include "os/input_bytes.h"

namespace zelk {

// The frame buffer: 1272 x 256 values.
inline constexpr int FRM__NX = 1272;
inline constexpr int FRM__NY = 256;
inline constexpr int FRM__VALUES = FRM__NX * FRM__NY;  // 325632

// A FITS block [bytes].
inline constexpr std::size_t FRM__FITS_BLOCK = 2880;
// Room for the header of a frame file [bytes]: 360 blocks or 12960 cards, where a frame's header
// holds about 90 cards.
inline constexpr std::size_t FRM__HEADER_BYTES = 360 * FRM__FITS_BLOCK;

// The most bytes a FITS frame file of readout mode m (0..2; any other m counts as 0, the largest)
// holds once decompressed: FRM__HEADER_BYTES and the image of the mode at 8 bytes a value
// (BITPIX -64, the widest FITS pixel) in whole blocks. Mode 0: 3643200 bytes.
std::size_t zelk_frm_fits_bound(int mode);
// The bound that applies to a frame file named `name` (a directory may lead it), for an image
// buffer of `capacity` values: for a NIC name (extension ".nic...") the bytes of a NIC file of
// `capacity` pixels, otherwise the FITS bound of the mode that the name carries (cNmM_...), or of
// mode 0 for a name of another form.
std::size_t zelk_frm_file_bound(std::string_view name, int capacity);

// Column fix factor per readout mode for the two fixed columns of a headroom frame.
inline constexpr std::array<float, 3> PIXFIX = {0.0f, 2.0f, 1.333f};

// Camera 3 mask periods: 8 rows of five times (YYYY_DOY_hhmmss): columns 1-2 the period of
// id 0, columns 3-4 the period of id 1, column 5 the mask time of the row; FMASK the factors.
inline constexpr int FRM__MASKS = 8;
inline constexpr std::size_t FRM__MASK_TIME = 15;
extern const std::array<std::array<std::string_view, 5>, FRM__MASKS> TMASK;
extern const std::array<float, FRM__MASKS> FMASK;

struct FrameDrives;

// The frame reader of a run: the drives table it finds bare frame names on and the buffer of
// the frame file's bytes, reused for every frame.
class FrameReader {
 public:
  explicit FrameReader(FrameDrives& drives) : drives_(drives) {}

  // Reads one frame.
  //   nic_mode, capacity: passed on for legacy NIC frames (the main loop passes 131589, 325632);
  //   SDARK: the dark-current keyword choice (see zelk_frm_read_check_sdark): -1 reads DARK_CUR,
  //     n >= 0 reads "SDARK" + n in three digits into the dark-current slot;
  //   file: the frame name; a name without directory is looked for in the day and camera
  //     directory of its time, first on the ZELKDC drive, then on the ZELKDB drive (of the
  //     reader's drives table); a name without extension gets ".fts.gz";
  //   nx, ny: image width and height; nbytes: BITPIX / 8 (-4 for single precision);
  //   frame: the image (at most min(frame.size(), FRM__VALUES) values are ever written);
  //   hdr: the header record (all 95 slots set);
  //   factor: 0.75 when the values were divided by 0.75, else 1.
  // Returns true when a frame was read. A frame that cannot be read is skipped, not a stop: a
  // file that cannot be opened, is not a regular file (a FIFO, a device), holds or decompresses to
  // more than its bound, or is not FITS (a truncated or corrupted gzip), a required keyword
  // missing or malformed, a MODE outside 0..2, an image whose size is not its mode's (1272 / 2^m
  // by 256 / 2^m), an image that cannot be read, or a legacy NIC frame (".nic") that the NIC
  // reader cannot read. It is reported ("frm_read" W, the frame's name without directory and
  // extension, "frame skipped: cannot be read" and the reason, with the library's text and
  // status) and gives false with hdr all 0, nx = ny = nbytes = 0 and the image buffer 0, so that
  // nothing of it reaches the next frame. A bare name whose drives cannot be resolved still stops
  // the run (a configuration error). NIC frames are read from their bytes like FITS frames;
  // `nic_mode` is kept for the callers' option word and not needed, since every frame is opened
  // quietly under the name as found.
  bool zelk_frm_read(int nic_mode, std::string& file, int capacity, int SDARK, int& nx, int& ny,
                     int& nbytes, std::span<float> frame, HDR& hdr, float& factor);

  // Reads one frame from the bytes of its file, with exactly the outputs and messages that
  // zelk_frm_read gives for a file holding those bytes under that name.
  //   name: the frame file's name (a directory may lead it; none is looked for): its name part
  //     names the frame in messages, its extension chooses the form (".nic..." legacy NIC, any
  //     other FITS, gzip-compressed or not as the bytes say), its mode the bound;
  //   bytes: the file's content as it lies on disk (not copied unless it must be decompressed or
  //     filled up to a whole FITS block);
  //   capacity, SDARK, nx, ny, nbytes, frame, hdr, factor: as for zelk_frm_read.
  bool zelk_frm_read_memory(std::string_view name, std::span<const std::uint8_t> bytes,
                            int capacity, int SDARK, int& nx, int& ny, int& nbytes,
                            std::span<float> frame, HDR& hdr, float& factor);

 private:
  FrameDrives& drives_;
  InputBytes bytes_;  // the decompressed bytes of the frame being read
};

// The two scalings the reader undoes on frames stored with the headroom flag unset (ctime is
// YYYY_DOY_hhmmss): inside the anomalous window of 2003 day 353 the values are divided by 0.75;
// after 2005_055_173000 camera 3 mode 1 frames outside a mask period are halved.
bool zelk_frm_in_headroom_window(std::string_view ctime);
bool zelk_frm_c3_mode1_halved(std::string_view ctime);

// The dark-current keyword choice SDARK of a run: -1 DARK_CUR, n >= 0 "SDARK" + n in three
// digits. The run checks it once: true for -1 (silently), 3 and 10; false for any other n. Any
// n but -1 is reported ("frm_read_set_sdark" W "SDARKnnn" "dark current keyword").
bool zelk_frm_read_check_sdark(int SDARK);
// The same test without the report: true when SDARK is -1, 3 or 10.
bool zelk_frm_sdark_valid(int SDARK);

// Camera 3 mask period of a headroom frame: with headroom 0, or no period of `id` (0 or 1)
// holding `time_text` (YYYY_DOY_hhmmss, bounds included): mask_time blank, fmask 1, result 0.
// Otherwise mask_time = the row's mask time, fmask = 1 / FMASK(row), result 1.
int zelk_frm_c3mask_active(int id, std::string_view time_text, int headroom,
                           std::string& mask_time, float& fmask);

}  // namespace zelk
