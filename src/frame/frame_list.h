// Frame lists: the frames of one camera and readout mode in a time range, found by their names
// alone (camera digit in column 2, mode digit in column 4, time after the first underscore) in
// the day directories of the range, written in time order into a list file
// $TUB/cCmM_<start>_<stop>_<pid>_<unique>.lst, one full path per line. Time order comes from the sorted
// directory search: in a camera directory the names run by mode and, within a mode, by time.
// Only frame names of the camera take part in that order: any other name in a day directory
// (README.txt, Thumbs.db, a frame of another camera, a frame name whose time cannot be read) is
// passed over with a warning, once per run and file, and never ends the directory.
// One listing at a time (the directory search is one per process).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "time/time2.h"

namespace zelk {

// Mode characters: mode M is compared as CMODE[M].
inline constexpr std::string_view CMODE = "012";

struct FrameDrives;
struct FrameListNotes;

// The search state of one listing, kept between calls of zelk_frm_get. Drive roots come from
// `drives`; the names passed over are warned about once per `notes`.
class FrameLister {
 public:
  FrameLister(FrameDrives& drives, FrameListNotes& notes) : drives_(drives), notes_(notes) {}

  // Finds the next frame of camera and mode with tbeg <= time <= tend. `first` is 1 for the
  // first call of a listing and is set to 0 by the call that finds the first frame. Returns
  // true with `file` = the frame's full name; false with `file` blank when there is none.
  bool zelk_frm_get(int& first, const time2& tbeg, const time2& tend, int camera, int mode,
                    bool day_dirs, std::string_view source, std::string& file);

  // Examine one more entry of the search of `dir` (new_search 1 starts it with the pattern
  // "*.*", 0 continues it). Return true when the caller must call again with new_search 0;
  // false when done, with `file` = the frame found (full name) or blank.
  //   getfirst: done at the first frame of the mode at or after tbeg;
  //   getnext: done at the next frame of the mode (file set when at or before tend).
  // Both end the directory at the first frame name of the camera in a higher mode; a name that
  // is not a frame name of the camera (frame_name_kind) is noted and passed over.
  bool zelk_frm_getfirst(int new_search, std::string_view dir, const time2& tbeg, int camera,
                         int mode, std::string& file);
  bool zelk_frm_getnext(int new_search, std::string_view dir, const time2& tend, int camera,
                        int mode, std::string& file);

  std::int32_t IDOY = 0;   // day count of the day directory being searched
  time2 TTIME;             // 0 h of that day
  std::string CPATH;       // that day's directory

 private:
  FrameDrives& drives_;
  FrameListNotes& notes_;
};

// How a file name (without directory) stands to the frames of a camera:
//   frame: cNmM_YYYY_DOY_hhmmss at its start, N the camera, M 0, 1 or 2, the time in digits
//     with its two underscores (what follows, in the name or the extension, is not looked at);
//   unreadable_time: cNmM_ of the camera and a mode, but no such time after it;
//   other: anything else.
// Only a frame name's time is read by the lister, so that reading it cannot stop the run.
enum class FrameNameKind { frame, unreadable_time, other };
FrameNameKind frame_name_kind(std::string_view name, int camera);

// The names passed over by the lister: each full name is warned about once per run (the run
// keeps one for all its listings; tests make their own).
struct FrameListNotes {
  std::set<std::string> NOTED;
};

// Writes the list file of the frames of camera (1-3) and mode (0-2) with tbeg <= time <= tend
// and returns their number. `list` receives the list file's full name, zelk_frm_listname with a
// unique part before ".lst" (c2m1_<start>_<stop>_<pid>_<unique>.lst); after a return of 0 that
// file does not exist. The file is created exclusively (mode 0600) and removed by any stop
// during the listing; its reader takes it over. A list file that cannot be created stops the run
// ("zelk_frm_getlist" E, with the system's reason). The drive roots come from `drives`; names
// passed over are warned about once per `notes`.
int zelk_frm_getlist(FrameDrives& drives, FrameListNotes& notes, const time2& tbeg,
                     const time2& tend, int camera, int mode, bool day_dirs,
                     std::string_view source, std::string& list);
int zelk_frm_getlist(FrameDrives& drives, FrameListNotes& notes, const time2& tbeg,
                     const time2& tend, int camera, int mode, bool day_dirs,
                     std::string_view source, std::span<char> list);

// The list file name (without directory) for a camera, mode, range and process id.
std::string zelk_frm_listname(const time2& tbeg, const time2& tend, int camera, int mode,
                              long pid);

}  // namespace zelk
