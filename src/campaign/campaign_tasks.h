// Campaign task lists: a plain text table that a person can read and edit. The first line is
// CAMPAIGN__LIST_HEADER; then a "destination" line (the maps' directory, absolute), any number of
// "option" lines (one zelk_qorm option each, passed on as written), and one "task" line per task:
//
//   task INDEX CAMERA FIRST_ORBIT LAST_ORBIT MAP[,MAP...]
//
// Orbits are inclusive; the maps are the file names (without directory) the task is to write,
// one per orbit. Blank lines and lines starting with "#" are comments. Indexes run 1..n in order.
//
// A list that reads back is safe to run: no line holds a control character (one value, one
// line), the destination is absolute, every number fits its type (orbits 32 bits, index and
// camera int), and every map name has the form cNsky_YYYY_DOY_hhmmss.fts.gz with N the task's
// camera, so a name never leads out of the destination.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

inline constexpr const char* CAMPAIGN__LIST_HEADER = "# zelk_campaign task list";

// A campaign failure the user must hear about (exit status 2). `status` is the short word of
// the message line (the thing that is wrong), `what()` its text.
class CampaignError : public std::runtime_error {
 public:
  CampaignError(std::string status, const std::string& text)
      : std::runtime_error(text), status_(std::move(status)) {}
  const std::string& status() const { return status_; }

 private:
  std::string status_;
};

struct CampaignTask {
  int index = 0;  // 1-based position in the list
  int camera = 0;
  std::int32_t first = 0;  // first orbit
  std::int32_t last = 0;   // last orbit (inclusive)
  std::vector<std::string> maps;  // map file names, one per orbit, without directory

  // The task's identity across lists (a retry list keeps it): "c2_1030_1031".
  std::string key() const;
};

struct TaskList {
  std::string destination;           // absolute directory of the maps
  std::vector<std::string> options;  // zelk_qorm options, one per element
  std::vector<CampaignTask> tasks;
};

// Whether `text` holds a control character (a byte below 0x20, or 0x7f, DEL): such a value
// cannot stand on one line of a task list or a batch script.
bool has_control_character(std::string_view text);

// `text` for a message: control characters written as \n, \t, \r or \xNN, backslashes doubled.
std::string printable(std::string_view text);

// Throws CampaignError(what, ...) naming the value (printable) when it holds a control character.
void refuse_control_characters(const std::string& what, const std::string& value);

// Whether `name` has the form of the map names of `camera` (1..3): "c", the camera digit,
// "sky_", digits as YYYY_DOY_hhmmss, ".fts.gz". The form alone: the orbit table is not read, so
// that lists read on machines without it.
bool is_campaign_map_name(std::string_view name, int camera);

// Writes the list to `path` (through a temporary name and a rename, so a reader never sees half
// a list). Throws CampaignError when it cannot be written, or when the destination or an option
// holds a control character (nothing is written then).
void write_task_list(const std::string& path, const TaskList& list);

// Reads a list written by write_task_list (or edited by hand). Throws CampaignError with the
// line number when the file cannot be read or is not a task list, as described above.
TaskList read_task_list(const std::string& path);
// The same reading of the text of a list held in memory; `path` names it in the messages.
TaskList read_task_list_text(const std::string& text, const std::string& path);

// The folder that holds a list's manifest, logs and locks: the list's own directory.
std::string campaign_folder(const std::string& list_path);

}  // namespace zelk
