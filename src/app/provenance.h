// The provenance record of a zelk_qorm run: what the run really read and what it made, written
// as one JSON object when the environment variable ZELK_PROVENANCE names a file.
//
// The record holds the program's version and build, the command line as given, the logical
// names that point at the inputs, every non-frame input file in the order it was first opened
// (with its size, modification time and SHA-256 taken when the record is written), and per orbit
// pass the listing handed to the frame lister, every listed frame as it was when listed (name,
// size, modification time), how many were used and why the others were not, and the map file
// written. It is written once, at the stop of the run (every stop after the settings were read
// goes through `say`'s stop hook), to a temporary file in the same folder that is synced and
// renamed over the name, so a reader sees either no record or a whole one.
//
// The frame stamps and their digest are public so that a campaign computes them exactly as the
// run does: frames_digest(list_frame_stamps(listing)) of a record's listing equals its
// "frames_sha256" as long as the frames have not changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"
#include "time/time2.h"

namespace zelk {

struct FrameDrives;
struct FrameListNotes;

// The environment variable that names the record file; unset or empty: no record.
inline constexpr const char* ZELK_PROVENANCE = "ZELK_PROVENANCE";

// One listed frame as it was when listed. A frame that cannot be stat'ed has size -1 and
// mtime_ns 0.
struct FrameStamp {
  std::string name;        // the full name as the list gives it
  long long size = -1;     // [bytes]
  long long mtime_ns = 0;  // modification time [ns since 1970-01-01 0 h UTC]
};

// The stamp of the file `name` (stat'ed now).
FrameStamp stamp_frame(const std::string& name);

// SHA-256 hex of the lines "name\tsize\tmtime_ns\n" of the stamps, in their order (decimal
// integers; the digest of no stamps is that of the empty text).
std::string frames_digest(const std::vector<FrameStamp>& frames);

// The stamps of the frames named in the list file `list` (one name per line, trailing blanks
// ignored, empty lines skipped), in list order. An unreadable list gives no stamps.
std::vector<FrameStamp> read_frame_stamps(const std::string& list);

// Lists the frames of camera (1-3) and mode (0-2) from `from` to `to` (both "YYYY_DOY_hhmmss",
// inclusive) with the lister zelk_qorm runs (zelk_frm_getlist, with its logical names $TUB and
// the drives of `drives`, warning once per `notes`), reads the list, removes it and stamps each
// frame. Errors of the lister stop the process as they stop zelk_qorm.
std::vector<FrameStamp> list_frame_stamps(FrameDrives& drives, FrameListNotes& notes, int camera,
                                          int mode, const std::string& from, const std::string& to,
                                          bool digsource, const std::string& source);

// What one orbit pass handed to the frame lister: enough to list the same frames again.
// `from` and `to` are whole seconds chosen so that the inclusive range lists exactly the frames
// of the pass's range (frame names carry whole seconds): from rounded up, to rounded down.
struct FrameListing {
  int camera = 0;
  int mode = 0;
  std::string from;  // "YYYY_DOY_hhmmss"
  std::string to;    // "YYYY_DOY_hhmmss"
  bool digsource = false;
  std::string source;
};

// The listing of a pass over tbeg..tend (the range handed to zelk_frm_getlist).
FrameListing frame_listing(const time2& tbeg, const time2& tend, int camera, int mode,
                           bool digsource, const std::string& source);

// The reasons for listed frames that were not used, besides the selection's reject reasons.
inline constexpr std::string_view UNREADABLE = "unreadable";           // the reader failed
inline constexpr std::string_view DECLINED = "declined by map set-up";  // map not to be made
inline constexpr std::string_view NOT_PROJECTED = "no pixel examined";  // accepted, not counted
inline constexpr std::string_view NOT_READ = "not read";  // after a break or a declined map

// One orbit pass (one per orbit, or one for the whole range with onesky).
struct OrbitRecord {
  std::int32_t orbit = 0;
  std::string map;       // file name of the map written, "" when none
  std::string map_path;  // its absolute path, "" when none
  FrameListing listing;
  std::int32_t frames_listed = 0;
  std::int32_t frames_used = 0;  // frames projected into the map
  // Listed frames not used, counted by reason in the order the reasons first occurred:
  // UNREADABLE, the selection's reject reasons, DECLINED, NOT_PROJECTED, NOT_READ (above).
  // frames_used plus all these counts is frames_listed.
  std::vector<std::pair<std::string, std::int32_t>> frames_rejected;
  std::string first_frame;  // absolute name of the first and last frame used, "" when none
  std::string last_frame;
  std::vector<FrameStamp> frames;  // every listed frame, in list order
};

// The record of one run, owned by the run. Inactive (every call a no-op, nothing written) when
// ZELK_PROVENANCE was unset or empty at construction.
class ProvenanceRecord {
 public:
  // An inactive record.
  ProvenanceRecord();
  // Takes the record file from the environment, the start time and the command line.
  ProvenanceRecord(int argc, const char* const* argv);
  ~ProvenanceRecord();  // disarms the stop hook if this record armed it
  ProvenanceRecord(const ProvenanceRecord&) = delete;
  ProvenanceRecord& operator=(const ProvenanceRecord&) = delete;

  bool active() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Makes every later stop of the process through `say` write this record (once) before the
  // process ends. Called once the run settings are read.
  void arm();

  // ---- fed by the main loop, in this order per orbit pass ----
  // A new orbit pass and the listing handed to the lister.
  void begin_orbit(std::int32_t orbit, const FrameListing& listing);
  // The list the lister wrote (read and stamped here) and its count.
  void listed(const std::string& list, std::int32_t nlist);
  // The outcome of one listed frame.
  void frame_used(const std::string& name);
  void frame_not_used(std::string_view reason);
  // The frames of the list left unread (count), after a break or a declined map.
  void frames_not_read(std::int32_t count);
  // The map file written for this pass (absolute or relative path; "" is ignored).
  void map_written(const std::string& path);

  const std::vector<OrbitRecord>& orbits() const { return orbits_; }

  // The record as a JSON object, inputs stamped now.
  Json to_json(int exit_status, std::string_view final_message) const;

  // Writes the record (temporary file in the same folder, fsync, rename; the temporary file is
  // removed when a step fails). Returns false when inactive or not written. The run's messages
  // and exit status stay as they are, so a record that cannot be written shows only by its
  // absence and one line on standard error naming the failed step and the system's reason.
  bool write(int exit_status, std::string_view final_message) const;

 private:
  std::string path_;
  std::vector<std::string> command_line_;
  std::chrono::system_clock::time_point start_;
  std::chrono::steady_clock::time_point start_steady_;
  std::vector<OrbitRecord> orbits_;
};

}  // namespace zelk
