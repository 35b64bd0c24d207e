#include "orbit/orbit_table.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "os/file_name_parts.h"
#include "os/handle_pool.h"
#include "os/input_files.h"
#include "os/open_file.h"
#include "os/text_lines.h"
#include "support/messages.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

// Columns of a line of the orbit list: orbit number in 1-6, start time in 9-26.
constexpr std::size_t NUMBER_WIDTH = 6;
constexpr std::size_t TIME_COLUMN = 8;  // 0-based
constexpr std::size_t TIME_WIDTH = 18;

// Named, as given, read once, sequential text, no informational message.
constexpr int OPEN_OPTIONS =
    OPEN__NAMED | OPEN__ONCE | OPEN__SEQUENTIAL | OPEN__FORMATTED | OPEN__ASGIVEN | OPEN__QUIET;

// The orbit number field: a decimal integer, blanks ignored, one leading sign. Empty when the
// field is not a number or the line is blank: a blank line (a trailing empty line, say) must not
// become an orbit starting in year 0.
std::optional<std::int32_t> read_number(std::string_view line) {
  if (itrim(line) == 0) return std::nullopt;
  std::int64_t v = 0;
  int sign = 1;
  bool seen_sign = false, seen_digit = false;
  for (std::size_t i = 0; i < NUMBER_WIDTH && i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && !seen_sign && !seen_digit) {
      seen_sign = true;
      sign = c == '-' ? -1 : 1;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    seen_digit = true;
    v = v * 10 + (c - '0');
  }
  if (seen_sign && !seen_digit) return std::nullopt;
  return static_cast<std::int32_t>(sign * v);
}

// Day counts a computed time may reach: inside the 32-bit range with room for a normalisation.
constexpr double TIME__DAY_LIMIT = 2147483000.0;

std::string_view time_text(std::string_view line) {
  if (line.size() <= TIME_COLUMN) return {};
  return line.substr(TIME_COLUMN, TIME_WIDTH);
}

double days(const time2& t) {
  time2 x = t;
  double d = 0;
  time2day8(0, x, d);
  return d;
}

}  // namespace

std::string zelk_orbit_file() { return file_path("$EPHEM", {"zelk"}, "zelk_sgp4_orbits.txt"); }

namespace {

// Reads the orbit list from `next_line` (the lines of `path`) into the table.
void read_orbit_list(const std::string& path, const std::function<bool(std::string&)>& next_line,
                     int nmax, int& orbit0, int& norbit, std::span<time2> torbit) {
  nmax = std::min<int>(nmax, static_cast<int>(torbit.size()));
  norbit = 0;
  std::string line;
  long line_number = 1;
  bool unreadable = false;  // a line was there but its orbit number was not
  bool ok = next_line(line);
  if (ok) {
    std::optional<std::int32_t> first = read_number(line);
    unreadable = !first && itrim(line) != 0;
    ok = first.has_value();
    if (ok) orbit0 = *first - 1;
  }
  while (ok) {
    ++norbit;
    if (norbit > nmax) {
      say_stop("zelk_orbit_info2", "E", "PAR_TOO_SMALL",
          "not enough room for all TLMs#capacity ORBIT__NMAX = " + std::to_string(nmax));
    }
    time2split(ORBIT__TIME_TEMPLATE, time_text(line), torbit[static_cast<std::size_t>(norbit - 1)]);
    // An orbit of no length (two equal start times) or of negative length has no fraction.
    if (norbit > 1 && time2compare(torbit[static_cast<std::size_t>(norbit - 1)],
                                   torbit[static_cast<std::size_t>(norbit - 2)]) <= 0) {
      say("zelk_orbit_info2", "W", "#" + path, "line " + std::to_string(line_number));
      say_stop("zelk_orbit_info2", "E", "order", "start time not after the one on the line before");
    }
    ++line_number;
    ok = next_line(line);
    if (ok && !read_number(line)) {
      unreadable = itrim(line) != 0;  // a blank line ends the list quietly
      ok = false;
    }
  }
  if (unreadable) {
    say("zelk_orbit_info2", "W", "read",
        "orbit list ends at unreadable line " + std::to_string(line_number));
  }
}

}  // namespace

void zelk_orbit_info2(int nmax, int& orbit0, int& norbit, std::span<time2> torbit) {
  std::string file = zelk_orbit_file();
  const std::string path = file;
  int handle = 0;
  if (!bopenfile(OPEN_OPTIONS, handle, file, 0)) {
    say_stop("zelk_orbit_info2", "E", "stop", "open error#" + path);
  }
  LunGuard guard(handle);
  note_input_file("orbit list", path);
  read_orbit_list(path, [handle](std::string& line) { return lun_read_line(handle, line); }, nmax,
                  orbit0, norbit, torbit);
}

void zelk_orbit_info2_text(std::string_view text, int nmax, int& orbit0, int& norbit,
                           std::span<time2> torbit) {
  TextLines lines(text);
  read_orbit_list(zelk_orbit_file(), [&lines](std::string& line) { return lines.next(line); },
                  nmax, orbit0, norbit, torbit);
}

OrbitTable::OrbitTable() : TORBIT(static_cast<std::size_t>(ORBIT__NMAX)) {}

void OrbitTable::load_text(std::string_view text) {
  loaded_ = false;
  NORBIT = 0;
  ORBIT0 = -1;
  zelk_orbit_info2_text(text, ORBIT__NMAX, ORBIT0, NORBIT, TORBIT);
  loaded_ = true;
}

void OrbitTable::load(std::string_view routine) {
  if (!loaded_) {
    zelk_orbit_info2(ORBIT__NMAX, ORBIT0, NORBIT, TORBIT);
    loaded_ = true;
  }
  // With fewer than two start times no orbit has a period; nothing sensible can be computed.
  if (NORBIT < 2) {
    say_stop(routine, "E", "stop",
        "orbit list holds " + std::to_string(NORBIT) + " orbit start times, 2 at least needed");
  }
}

double OrbitTable::period_days(std::int32_t i) const {
  return days(time2delta(entry(i + 1), entry(i)));
}

void OrbitTable::zelk_orbit2(const time2& t, std::int32_t& iorbit, double& forbit) {
  load("zelk_orbit2");
  std::int32_t j = 2;
  while (j <= NORBIT && time2compare(entry(j), t) <= 0) ++j;
  j = std::min(j, NORBIT);
  const std::int32_t i = std::max(j - 1, 1);
  const double f = days(time2delta(t, entry(i))) / period_days(i);
  const double k = std::floor(f);
  // Far outside the table the orbit number leaves the 32-bit range.
  const double orbit = static_cast<double>(ORBIT0) + i + k;
  if (!(orbit >= INT32_MIN && orbit <= INT32_MAX)) {
    say_stop("zelk_orbit2", "E", "range",
        "time " + ctime2str("YYYY_DOY_hhmmss", t) + " lies beyond every 32-bit orbit number");
  }
  forbit = f - k;
  iorbit = static_cast<std::int32_t>(orbit);
}

bool OrbitTable::time_fits(std::int32_t iorbit, double forbit) {
  load("zelk_orbit_time2");
  if (!std::isfinite(forbit)) return false;
  const double k = std::floor(forbit);
  const double n = static_cast<double>(iorbit) - ORBIT0;
  const double i = std::clamp(n + k, 1.0, static_cast<double>(NORBIT - 1));
  const double x = (forbit - (i - n)) * period_days(static_cast<std::int32_t>(i));
  // The day count of the result, and of the offset itself, must hold in 32 bits.
  return std::isfinite(x) && std::fabs(x) < TIME__DAY_LIMIT &&
         std::fabs(entry(static_cast<std::int32_t>(i)).day + x) < TIME__DAY_LIMIT;
}

void OrbitTable::zelk_orbit_time2(std::int32_t iorbit, double forbit, time2& t) {
  load("zelk_orbit_time2");
  if (!time_fits(iorbit, forbit)) {
    say_stop("zelk_orbit_time2", "E", "range",
        "orbit " + std::to_string(iorbit) + " fraction " + std::to_string(forbit) +
            " lies beyond the times a time value holds");
  }
  // Entry numbers in 64 bits: iorbit - ORBIT0 + k overflows 32 bits for orbits far outside the
  // table, which extrapolate from the first or last entry all the same.
  const std::int64_t k = static_cast<std::int64_t>(std::floor(forbit));
  const std::int64_t n = std::int64_t{iorbit} - ORBIT0;
  const std::int32_t i = static_cast<std::int32_t>(std::clamp<std::int64_t>(n + k, 1, NORBIT - 1));
  const double f = forbit - static_cast<double>(i - n);
  double x = f * period_days(i);
  time2 p;
  time2day8(1, p, x);
  t = time2add(entry(i), p);
}

void OrbitTable::zelk_orbit_period2(std::int32_t iorbit, double forbit, double& period) {
  load("zelk_orbit_period2");
  const std::int64_t k = static_cast<std::int64_t>(std::floor(forbit));
  const std::int32_t i = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::int64_t{iorbit} - ORBIT0 + k, 1, NORBIT - 1));
  period = period_days(i);
}

std::int32_t OrbitTable::orbit0() {
  load("zelk_orbit_info2");
  return ORBIT0;
}

std::int32_t OrbitTable::norbit() {
  load("zelk_orbit_info2");
  return NORBIT;
}

time2 OrbitTable::torbit(std::int32_t i) {
  load("zelk_orbit_info2");
  return entry(std::clamp(i, 1, NORBIT));
}

}  // namespace zelk
