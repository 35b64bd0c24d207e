/*
 * Writes and reads the text form of a task list and derives the names other code relies on: a
 * task's key and the campaign folder. Reading is strict, and the first line that does not fit
 * raises a CampaignError with its number. What write_task_list puts out is laid out for
 * read_task_list, so the two must change together.
 */
#include "app/campaign_tasks.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelk {

// Leaves out the index, so renumbering a list does not detach a task from its records. The runner
// names lock and log files after it, and two tasks with the same camera and orbits share them.
std::string CampaignTask::key() const {
  return "c" + std::to_string(camera) + "_" + std::to_string(first) + "_" + std::to_string(last);
}

void write_task_list(const std::string& path, const TaskList& list) {
  std::ostringstream out;
  out << CAMPAIGN__LIST_HEADER << "\n";
  out << "# Edit freely: remove task lines to skip them; indexes are renumbered by position.\n";
  out << "destination " << list.destination << "\n";
  for (const auto& o : list.options) out << "option " << o << "\n";
  out << "# task index camera first_orbit last_orbit maps\n";
  for (const auto& t : list.tasks) {
    out << "task " << t.index << " " << t.camera << " " << t.first << " " << t.last << " ";
    // No blanks around the commas, since the reader takes the map names as a single word.
    for (std::size_t i = 0; i < t.maps.size(); ++i) out << (i ? "," : "") << t.maps[i];
    out << "\n";
  }
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the old list in one step. The pid keeps two processes from sharing a temporary file.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << out.str();
    f.close();
    if (!f) {
      std::filesystem::remove(tmp);
      throw CampaignError(path, "task list cannot be written");
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp);
    throw CampaignError(path, "task list cannot be written");
  }
}

namespace {

[[noreturn]] void bad_line(const std::string& path, int n, const std::string& why) {
  throw CampaignError(path, "not a task list (line " + std::to_string(n) + ": " + why + ")");
}

// Empty parts are dropped: "a,,b" gives two names, and the count check in read_task_list then
// decides whether that fits the orbits.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace

TaskList read_task_list(const std::string& path) {
  std::ifstream f(path);
  if (!f) throw CampaignError(path, "task list cannot be read");
  TaskList list;
  std::string line;
  int n = 0;
  bool header = false;
  bool has_destination = false;
  while (std::getline(f, line)) {
    ++n;
    if (n == 1) {
      // Compares only the start of the line, so a carriage return after the header does no harm.
      if (line.rfind(CAMPAIGN__LIST_HEADER, 0) != 0) bad_line(path, n, "no task list header");
      header = true;
      continue;
    }
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream in(line.substr(start));
    std::string word;
    in >> word;
    if (word == "destination") {
      std::string rest;
      // Takes the rest of the line, so a directory may contain blanks. If the line is repeated,
      // the last one counts.
      std::getline(in >> std::ws, rest);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
      if (rest.empty()) bad_line(path, n, "destination without a directory");
      list.destination = rest;
      has_destination = true;
    } else if (word == "option") {
      std::string rest;
      std::getline(in >> std::ws, rest);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
      if (rest.empty() || rest[0] != '-') bad_line(path, n, "an option starts with -");
      list.options.push_back(rest);
    } else if (word == "task") {
      CampaignTask t;
      long long index = 0, camera = 0, first = 0, last = 0;
      std::string maps, extra;
      // A word after the maps makes the line invalid, so a map name cannot contain a blank.
      if (!(in >> index >> camera >> first >> last >> maps) || (in >> extra)) {
        bad_line(path, n, "task INDEX CAMERA FIRST LAST MAPS expected");
      }
      if (camera < 1 || camera > 3) bad_line(path, n, "unknown camera");
      if (last < first) bad_line(path, n, "reversed orbit range");
      // The index in the file must be a number but is otherwise ignored; position decides, so
      // deleting lines by hand leaves no gaps.
      t.index = static_cast<int>(list.tasks.size()) + 1;
      t.camera = static_cast<int>(camera);
      t.first = static_cast<std::int32_t>(first);
      t.last = static_cast<std::int32_t>(last);
      t.maps = split_commas(maps);
      // Both ends count: orbits 1030 to 1031 need 1031 - 1030 + 1 = 2 names.
      if (t.maps.size() != static_cast<std::size_t>(last - first + 1)) {
        bad_line(path, n, "one map name per orbit expected");
      }
      list.tasks.push_back(std::move(t));
    } else {
      bad_line(path, n, "unknown line \"" + word + "\"");
    }
  }
  // Only a file without a single line gets here with no header, as a wrong first line has already
  // thrown.
  if (!header) bad_line(path, 1, "empty file");
  if (!has_destination) bad_line(path, n, "no destination line");
  return list;
}

// Works on the path text, so the list need not exist yet. Lists in the same directory share one
// manifest, log folder and lock folder.
std::string campaign_folder(const std::string& list_path) {
  std::filesystem::path p = std::filesystem::absolute(list_path).parent_path();
  return p.string();
}

}  // namespace zelk
