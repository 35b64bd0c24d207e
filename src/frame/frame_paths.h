// Frame database paths: the drives table (which drive holds which stretch of time, from
// $ZELK_ORQA/camera/idl/toolbox/zelk_drives.txt, loaded once per run, at most FRM__DRIVES
// entries) and the directory of a day and camera below a drive root or a given directory:
// root/YYYY_DOY/cN/ with day directories, root/ without. Every directory returned ends in "/".
// Frame names are cNmM_YYYY_DOY_hhmmss.EXT: camera in column 2, mode in column 4, time after
// the first underscore. A drive root that is not there or cannot be read (a drive not mounted on
// this node) is reported once per run and drive; the lookup goes on, and finds no frames there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "time/time2.h"

namespace zelk {

// Capacity of the drives table.
inline constexpr int FRM__DRIVES = 16;
// Width of a path text and of a line of the drives file.
inline constexpr std::size_t FRM__PATH_LEN = 256;
inline constexpr std::size_t FRM__DRIVES_LINE = 256;
// Name of the drives file and its directory below $ZELK_ORQA.
inline constexpr std::string_view FRM__DRIVES_FILE = "zelk_drives.txt";

// The drives table. Drive k (1-based, in file order) covers TBEG(k) <= t < TEND(k). The run
// creates one and hands it to the frame lister and reader; tests make their own.
struct FrameDrives {
  std::array<std::int32_t, FRM__DRIVES> DRV{};  // drive numbers as written (not used further)
  std::array<time2, FRM__DRIVES> TBEG{};
  std::array<time2, FRM__DRIVES> TEND{};
  int IDRV = 0;       // entries in use
  bool BINIT = true;  // still to be loaded
  // Drive roots already reported as not available: [0] ZELKDBk, [1] ZELKDCk, k = index + 1.
  std::array<std::array<bool, FRM__DRIVES>, 2> NOTED{};

  // Reads the drives file (whatever the outcome, BINIT becomes false). Stops the run ("E") when
  // ZELK_ORQA is not defined, the file cannot be opened, it holds more than FRM__DRIVES data
  // lines, a data line does not read with the column layout of the first data line, or a number
  // is out of range (a drive number beyond 32 bits, a year or day of year beyond a million), the
  // line named. A file
  // without data lines leaves the table empty.
  void load();
  // The same for the text of a drives file held in memory (lines cut as a file's are): the same
  // table and the same messages as load() on a file of that text; ZELK_ORQA is not needed.
  void load_text(std::string_view text);
  // The first entry (1-based) covering t, 0 when none.
  int find(const time2& t) const;

 private:
  // Reads the data lines that `read_line` gives (false at the end) into the table.
  void read_lines(const std::function<bool(std::string&)>& read_line);
};

// The directory of the frames of a day and camera.
//   day_dirs: the source has day and camera directories;
//   name: a frame file name (without directory) or blank; when not blank, t and camera are set
//     from it (time after the first underscore; camera = digit in column 2, 0 if none);
//   t, camera: the time and camera (1-3, 0 for no camera directory);
//   source: blank, "ZELKDB?" or "ZELKDC?" for the drive of the time (ZELKDBk or ZELKDCk) in
//     `drives` (loaded on its first use), or a directory (a leading "$" names a logical name);
//   path: receives the directory (blank-padded, cut at its size).
// Returns the trimmed length of path. Stops the run ("zelk_frm_path" E) when no drive covers
// t ("time", "not available"), the drive's logical name is not defined, or its value cannot be
// searched as a directory (bsearchpath; the name and the quoted value shown). A drive root that
// does not exist, is not a directory or cannot be read is warned about ("zelk_frm_path" W, the
// logical name, the system's reason and the path), once per run and drive, and the path is
// returned all the same.
int zelk_frm_path(FrameDrives& drives, bool day_dirs, std::string_view name, time2& t,
                  int& camera, std::string_view source, std::span<char> path);
std::string zelk_frm_path(FrameDrives& drives, bool day_dirs, std::string_view name, time2& t,
                          int& camera, std::string_view source);

// Reads a time with the template "ZELK" (YYYY_DOY_hhmmss):
//   id 0: from the part of `text` after its first underscore;
//   id 1: `text` is a file name with or without directory; from the part after the first
//     underscore of its name and extension;
//   id 2: `text` is the time itself;
//   any other id leaves t unchanged.
// An unreadable time stops the run (Time2Split).
void zelk_time2split(int id, std::string_view text, time2& t);

}  // namespace zelk
