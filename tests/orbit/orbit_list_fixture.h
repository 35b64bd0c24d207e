// Orbit lists for tests: the file $EPHEM/zelk/zelk_sgp4_orbits.txt as the orbit table reads it,
// one orbit a line: the orbit number right-aligned in 6 columns, two blanks, and the orbit's
// start as YYYY_DOY_hhmmssfff. Lines are written as given, so a test can put a damaged line in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "time/time2.h"
#include "time/time_text.h"

namespace zelk::test {

// The orbit list below the folder `ephem` ($EPHEM).
inline std::filesystem::path orbit_list_file(const std::filesystem::path& ephem) {
  return ephem / "zelk" / "zelk_sgp4_orbits.txt";
}

// One line of the list: orbit `number` starts at `start` (YYYY_DOY_hhmmssfff).
inline std::string orbit_line(std::int32_t number, std::string_view start) {
  char head[16];
  std::snprintf(head, sizeof head, "%6d  ", number);
  return head + std::string(start);
}
inline std::string orbit_line(std::int32_t number, const time2& start) {
  return orbit_line(number, ctime2str("YYYY_DOY_hhmmssfff", start));
}

// Writes `lines` as the orbit list below `ephem`, making its zelk/ folder.
inline void write_orbit_list(const std::filesystem::path& ephem,
                             const std::vector<std::string>& lines) {
  std::filesystem::create_directories(ephem / "zelk");
  std::ofstream out(orbit_list_file(ephem));
  for (const std::string& line : lines) out << line << "\n";
}

// Writes orbits `first`, first + 1, ... starting at `starts` (times or YYYY_DOY_hhmmssfff texts).
template <typename Start>
void write_orbit_list(const std::filesystem::path& ephem, std::int32_t first,
                      const std::vector<Start>& starts) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    lines.push_back(orbit_line(first + static_cast<std::int32_t>(i), starts[i]));
  }
  write_orbit_list(ephem, lines);
}

}  // namespace zelk::test
