/*
 * Turns task lists into text and back, and holds the checks on names and characters that both
 * directions use. Both public readers pass a stream to read_task_lines, which throws through
 * bad_line at the first fault, so a caller gets a complete list or an exception. Position in the
 * file, not the written index, numbers the tasks.
 */
#include "campaign/campaign_tasks.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelk {

// Index and map names are left out, so moving a task within a list keeps its key, while changing
// its camera or orbit range gives a new key that earlier records no longer match.
std::string CampaignTask::key() const {
  return "c" + std::to_string(camera) + "_" + std::to_string(first) + "_" + std::to_string(last);
}

bool has_control_character(std::string_view text) {
  for (const char c : text) {
    // As plain char may be signed, a byte from 0x80 up could compare as negative and count as
    // below 0x20; unsigned, the bytes of UTF-8 text pass.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Doubling the backslash keeps a typed backslash followed by n distinct from a real line feed
    // in the message.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      // The longest text is four characters, such as \x1b, plus the terminating zero.
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", u);
      out += b;
    } else {
      out += c;
    }
  }
  return out;
}

void refuse_control_characters(const std::string& what, const std::string& value) {
  if (has_control_character(value)) {
    throw CampaignError(what, "holds a control character (a line feed, tab, ...), not allowed: \"" +
                                  printable(value) + "\"");
  }
}

bool is_campaign_map_name(std::string_view name, int camera) {
  // As c2sky_2004_200_025811.fts.gz: N the camera, # a digit.
  constexpr std::string_view form = "cNsky_####_###_######.fts.gz";
  // The camera range makes '0' + camera a single digit, and the equal length makes every name[i]
  // below valid.
  if (camera < 1 || camera > 3 || name.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = name[i];
    // N and # are placeholders and every other character must match exactly; for camera 2,
    // position 1 must be '2'. Digits are not checked as a date, so day 999 passes.
    const bool ok = form[i] == 'N'   ? c == char('0' + camera)
                    : form[i] == '#' ? c >= '0' && c <= '9'
                                     : c == form[i];
    if (!ok) return false;
  }
  return true;
}

void write_task_list(const std::string& path, const TaskList& list) {
  // A line feed inside a value would start a new line, which the reader would take as an entry of
  // its own.
  refuse_control_characters("destination", list.destination);
  for (const auto& o : list.options) refuse_control_characters("option", o);
  std::ostringstream out;
  out << CAMPAIGN__LIST_HEADER << "\n";
  out << "# Edit freely: remove task lines to skip them; indexes are renumbered by position.\n";
  out << "destination " << list.destination << "\n";
  for (const auto& o : list.options) out << "option " << o << "\n";
  out << "# task index camera first_orbit last_orbit maps\n";
  for (const auto& t : list.tasks) {
    out << "task " << t.index << " " << t.camera << " " << t.first << " " << t.last << " ";
    for (std::size_t i = 0; i < t.maps.size(); ++i) out << (i ? "," : "") << t.maps[i];
    out << "\n";
  }
  // The process id keeps two processes from sharing a temporary file, and staying in the same
  // directory keeps the rename within one file system.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << out.str();
    // Closing before the test flushes the buffer, so a full disk shows in the stream state; a
    // failed open is caught by the same test.
    f.close();
    if (!f) {
      std::filesystem::remove(tmp);
      throw CampaignError(path, "task list cannot be written");
    }
  }
  std::error_code ec;
  // On POSIX a rename replaces an existing list in one step. The error_code form lets a failure be
  // reported as a CampaignError after the temporary file is removed.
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

// Empty parts are dropped, so "a,,b" gives two names; the caller then compares the number of names
// with the number of orbits.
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

namespace {

TaskList read_task_lines(std::istream& f, const std::string& path) {
  TaskList list;
  std::string line;
  int n = 0;
  bool header = false;
  bool has_destination = false;
  while (std::getline(f, line)) {
    ++n;
    if (n == 1) {
      // rfind from position 0 tests for a prefix only, so a trailing carriage return or further
      // text after the header is accepted.
      if (line.rfind(CAMPAIGN__LIST_HEADER, 0) != 0) bad_line(path, n, "no task list header");
      header = true;
      continue;
    }
    // Counting \r as blank lets an empty line with a CRLF ending be skipped like any other.
    const std::size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream in(line.substr(start));
    std::string word;
    in >> word;
    if (word == "destination") {
      std::string rest;
      // Takes the rest of the line after the leading blanks, so a directory may contain spaces.
      // Trailing spaces and \r are trimmed next, but a trailing tab stays and is refused as a
      // control character.
      std::getline(in >> std::ws, rest);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
      if (rest.empty()) bad_line(path, n, "destination without a directory");
      if (has_control_character(rest)) bad_line(path, n, "control character in the destination");
      if (rest[0] != '/') bad_line(path, n, "the destination is not an absolute directory");
      list.destination = rest;
      has_destination = true;
    } else if (word == "option") {
      std::string rest;
      std::getline(in >> std::ws, rest);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
      if (rest.empty() || rest[0] != '-') bad_line(path, n, "an option starts with -");
      if (has_control_character(rest)) bad_line(path, n, "control character in an option");
      list.options.push_back(rest);
    } else if (word == "task") {
      CampaignTask t;
      // Read wider than the fields they end up in, so a number that is too large reaches the range
      // checks and gets a message of its own.
      long long index = 0, camera = 0, first = 0, last = 0;
      std::string maps, extra;
      // The last extraction must fail: a sixth field makes the line invalid.
      if (!(in >> index >> camera >> first >> last >> maps) || (in >> extra)) {
        bad_line(path, n, "task INDEX CAMERA FIRST LAST MAPS expected");
      }
      if (index < 1 || index > INT_MAX) {
        bad_line(path, n, "index beyond 1.." + std::to_string(INT_MAX));
      }
      if (camera < 1 || camera > 3) bad_line(path, n, "unknown camera");
      if (first < INT32_MIN || first > INT32_MAX || last < INT32_MIN || last > INT32_MAX) {
        bad_line(path, n, "orbit number beyond 32 bits");
      }
      if (last < first) bad_line(path, n, "reversed orbit range");
      // The written index is checked but not kept: after the first of three task lines is deleted,
      // those marked 2 and 3 become 1 and 2.
      t.index = static_cast<int>(list.tasks.size()) + 1;
      t.camera = static_cast<int>(camera);
      t.first = static_cast<std::int32_t>(first);
      t.last = static_cast<std::int32_t>(last);
      t.maps = split_commas(maps);
      // Computed in long long after the 32-bit checks, so it cannot overflow. Orbits 1030 to 1031
      // need 2 names, and as the range is not reversed, each task has at least one map.
      if (t.maps.size() != static_cast<std::size_t>(last - first + 1)) {
        bad_line(path, n, "one map name per orbit expected");
      }
      for (const auto& m : t.maps) {
        if (!is_campaign_map_name(m, t.camera)) {
          bad_line(path, n, "\"" + printable(m) + "\" is not a map name of camera " +
                                std::to_string(t.camera) + " (c" + std::to_string(t.camera) +
                                "sky_YYYY_DOY_hhmmss.fts.gz)");
        }
      }
      list.tasks.push_back(std::move(t));
    } else {
      bad_line(path, n, "unknown line \"" + word + "\"");
    }
  }
  // The header flag stays false only when no line could be read, since a wrong first line has
  // already thrown.
  if (!header) bad_line(path, 1, "empty file");
  if (!has_destination) bad_line(path, n, "no destination line");
  return list;
}

}  // namespace

TaskList read_task_list(const std::string& path) {
  std::ifstream f(path);
  if (!f) throw CampaignError(path, "task list cannot be read");
  return read_task_lines(f, path);
}

TaskList read_task_list_text(const std::string& text, const std::string& path) {
  std::istringstream f(text);
  return read_task_lines(f, path);
}

std::string campaign_folder(const std::string& list_path) {
  // Made absolute first, because the parent of a bare file name is empty: "list.txt" used in
  // /data/run gives /data/run.
  std::filesystem::path p = std::filesystem::absolute(list_path).parent_path();
  return p.string();
}

}  // namespace zelk
