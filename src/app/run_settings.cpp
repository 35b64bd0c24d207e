/*
 * Turns the program arguments into one RunSettings value and builds the usage text. zelk_foreign
 * scans the words into positional slots and a keyword text, then resolves directories, camera,
 * mode, times and pattern from them. The order matters: the pattern file can supply the camera,
 * the start and the stop, and the default mode follows from the final camera. Start and stop go
 * through the orbit table, which converts between times and orbit positions. Input that cannot be
 * resolved ends in say_stop.
 */
#include "app/run_settings.h"

#include <climits>
#include <cmath>

#include "frame/frame_paths.h"
#include "orbit/orbit_table.h"
#include "os/file_search.h"
#include "os/file_name_parts.h"
#include "os/logical_names.h"
#include "support/messages.h"
#include "support/missing_values.h"
#include "support/number_parse.h"
#include "support/text.h"
#include "time/time_text.h"

namespace zelk {
namespace {

constexpr std::string_view ROUTINE = "zelk_foreign";
// Column where the second column of the usage text starts (1-based).
constexpr std::size_t USAGE__COLUMN2 = 38;

// Appends a switch to the keyword text, cut at its width.
void append_switch(std::string& carg, std::string_view name) {
  // The lead character makes the switch read like a typed keyword. When the text is full, the end
  // of the new switch is lost and the keywords before it stay whole.
  std::string text = carg + std::string(1, CSWITCH) + std::string(name);
  if (text.size() > FOREIGN__KEYWORDS) text.resize(FOREIGN__KEYWORDS);
  carg = text;
}

// The match is exact, so a root in lower case or with a slash added is treated as an ordinary
// directory.
bool is_drives_root(std::string_view s) { return s == SOURCE_DRIVES_B || s == SOURCE_DRIVES_C; }

// Resolves a source or destination directory: "$NAME" is translated; anything but the drive
// roots must be an existing directory.
std::string resolve_directory(std::string value, std::string_view missing_text) {
  if (is_drives_root(value)) return value;
  // Kept for the message: when a "$NAME" translates to nothing, value is empty and only the given
  // text can tell the user which name failed.
  std::string given = value;
  if (!value.empty() && value[0] == '$') value = getlogical(value);
  if (value.empty() || icheckdirectory(value) != 1) {
    say_stop(ROUTINE, "E", value.empty() ? given : value, missing_text);
  }
  return value;
}

// The time `orbits` orbits after the orbit holding t (on `table`): at t's own fraction, or at
// the start of that orbit when `at_start`.
time2 orbits_later(OrbitTable& table, const time2& t, std::int32_t orbits, bool at_start = false) {
  std::int32_t iorbit = 0;
  double forbit = 0.0;
  table.zelk_orbit2(t, iorbit, forbit);
  // Summed in 64 bits so that a large orbit count cannot wrap: 2147483647 + 1 gives 2147483648,
  // which the range test below refuses. That test comes before the cast in the time_fits call,
  // which needs a value that fits 32 bits. For t at orbit 1030, fraction 0.25, and orbits 1, the
  // result is orbit 1031 at 0.25, or at 0.0 with at_start.
  const std::int64_t later = std::int64_t{iorbit} + orbits;
  if (later < INT32_MIN || later > INT32_MAX ||
      !table.time_fits(static_cast<std::int32_t>(later), at_start ? 0.0 : forbit)) {
    say_stop(ROUTINE, "E", "orbits",
             "orbit " + std::to_string(later) + " lies beyond the time range");
  }
  time2 out;
  table.zelk_orbit_time2(static_cast<std::int32_t>(later), at_start ? 0.0 : forbit, out);
  return out;
}

// The stop time of a run given by a pattern file alone: the start of the orbit that holds the
// next pattern file of the same name prefix in the pattern's directory.
void stop_from_next_pattern(OrbitTable& table, const std::string& directory,
                            const std::string& name, const time2& pattern_time, time2& stop) {
  // The prefix runs through the first underscore, so "c2m2_2003_100_000000.fts.gz" searches for
  // "c2m2_*.fts.gz" and finds patterns of the same prefix only. Without an underscore, or without
  // a later pattern, stop keeps the value it came with.
  std::size_t underscore = name.find('_');
  if (underscore == std::string::npos) return;
  std::string search = directory + name.substr(0, underscore + 1) + "*.fts.gz";
  std::string found;
  int mode = SEARCH__NEW;
  while (isearch(mode, search, found) == 1) {
    mode = SEARCH__NEXT;
    time2 t;
    zelk_time2split(1, found, t);
    // Strictly later, because the search also finds the given pattern itself. The first later hit
    // ends the search, so the choice depends on the order in which isearch returns the names.
    if (time2compare(t, pattern_time) > 0) {
      stop = orbits_later(table, t, 0, true);
      return;
    }
  }
}

}  // namespace

time2 missing_time() { return time2{badi4(), badi4()}; }

// Both halves must hold the marker; a time with just one of them missing counts as given.
bool is_missing_time(const time2& t) { return isbadi4(t.day) && isbadi4(t.tod); }

time2 zelk_foreign_orbit_time(int type, OrbitTable& orbits, std::string_view text) {
  return zelk_foreign_orbit_time(type, orbits, text, "time");
}

time2 zelk_foreign_orbit_time(int /*type*/, OrbitTable& orbits, std::string_view text,
                              std::string_view keyword) {
  if (itrim(text) == 0) return missing_time();
  const std::string argument = "\"-" + std::string(keyword) + "=" + std::string(trimmed(text)) + "\"";
  const auto refuse = [&](std::string_view why) {
    say_stop(ROUTINE, "E", keyword, std::string(why) + "#" + argument);
  };
  std::array<double, 3> x{};
  // On input n is the room in x, on return the count of numbers read. Three places are enough to
  // tell the forms apart: 12345.5 gives one number, 12345,0.5 gives two, and 2003_100_000000 gives
  // three and is read as a time.
  int n = 3;
  str2dbl(text, n, x);
  std::int32_t iorbit = 0;
  double forbit = 0.0;
  if (n == 1 || n == 2) {
    // An orbit number, or an orbit and a fraction: only digits, points, signs, commas and
    // blanks. The number reader takes any other character as a separator, so 8e14 would be
    // read as orbit 8 with fraction 14.
    if (trimmed(text).find_first_not_of("0123456789.+-, ") != std::string_view::npos) {
      refuse("not an orbit, orbit and fraction, or time");
    }
    // Truncated toward zero, or rounded to the nearest with halves away from zero (std::round).
    const double orbit = n == 1 ? std::trunc(x[0]) : std::round(x[0]);
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too. x[n
    // - 1] is the orbit itself for one number and the fraction for two.
    if (!(orbit >= INT32_MIN && orbit <= INT32_MAX) || !std::isfinite(x[n - 1])) {
      refuse("orbit number beyond 32 bits");
    }
    iorbit = static_cast<std::int32_t>(orbit);
    // One number carries its fraction with its sign: 12345.5 becomes 12345 and 0.5, while -3.25
    // becomes -3 and -0.25.
    forbit = n == 1 ? x[0] - iorbit : x[1];
  } else {
    // A time is turned into an orbit position first, so that the three forms share the range test
    // and the conversion below.
    time2 t = time2split("ZELK", trimmed(text));
    orbits.zelk_orbit2(t, iorbit, forbit);
  }
  if (!orbits.time_fits(iorbit, forbit)) refuse("beyond the time range");
  time2 t;
  orbits.zelk_orbit_time2(iorbit, forbit, t);
  return t;
}

RunSettings zelk_foreign(int type, OrbitTable& table, std::span<const std::string> args) {
  RunSettings s{badi4(), badi4(), missing_time(), missing_time(), "", "", "", "", {}};
  if (type != 4) say_stop(ROUTINE, "E", "type", "only program type 4 is known");

  // Scan the command line; "quiet" in the first slot keeps the scanner from listing.
  std::array<std::string, FOREIGN__SLOTS> slots;
  // The slots go to the scanner blank-filled at full width, and replace keeps that width while
  // putting "quiet" over the first five blanks.
  for (auto& slot : slots) slot.assign(FOREIGN__SLOT, ' ');
  slots[0].replace(0, 5, "quiet");
  std::array<char, FOREIGN__KEYWORDS> keywords{};
  int n = static_cast<int>(FOREIGN__SLOTS);
  foreignarg(args, CBLANK, n, slots, keywords);
  s.CARG = std::string(trimmed(std::string_view(keywords.data(), keywords.size())));
  for (std::size_t i = 0; i < FOREIGN__SLOTS; ++i) s.CVAR[i] = std::string(trimmed(slots[i]));
  // Without positional words the first slot could still hold "quiet", which must not pass for a
  // pattern name.
  if (n < 1) s.CVAR[0].clear();

  s.source = resolve_directory(foreignstrarg(s.CARG, "source", SOURCE_DRIVES_B),
                               "source does not exist");
  bool source_drives = is_drives_root(s.source);
  s.destination = resolve_directory(foreignstrarg(s.CARG, "destination", "$TUB"),
                                    "destination does not exist");
  bool destination_drives = is_drives_root(s.destination);
  // RunSettings has no field for this choice, so the keyword text carries it to the later stages.
  if (source_drives) append_switch(s.CARG, "digsource");
  if (destination_drives) append_switch(s.CARG, "digdestination");

  s.camera = foreigni4arg(s.CARG, "camera", badi4());
  s.mode = foreigni4arg(s.CARG, "mode", badi4());

  s.TBEG =
      zelk_foreign_orbit_time(type, table, foreignstrarg(s.CARG, "start_time", ""), "start_time");
  s.TEND =
      zelk_foreign_orbit_time(type, table, foreignstrarg(s.CARG, "stop_time", ""), "stop_time");
  std::int32_t orbits = foreigni4arg(s.CARG, "orbits", badi4());

  std::string pattern = n >= 1 ? lowercased(s.CVAR[0]) : std::string();
  if (itrim(pattern) == 0) {
    s.pattern = std::string(SOURCE_DRIVES_B);
    // Only a start without a stop is completed here: a start at 1030.25 gives a stop at 1031.25,
    // or at 1033.25 with orbits=3. With both missing, both stay missing.
    if (!is_missing_time(s.TBEG) && is_missing_time(s.TEND)) {
      s.TEND = orbits_later(table, s.TBEG, isbadi4(orbits) ? 1 : orbits);
    }
  } else {
    std::string found;
    FileSpecParts parts;
    if (isearch(SEARCH__NEW, pattern, found, parts) != 1) {
      say_stop(ROUTINE, "E", "#" + pattern, "closed shutter pattern not found");
    }
    s.pattern = found;
    std::string directory = join_file_spec(parts, 1, 3);
    std::string name = join_file_spec(parts, 4, 6);
    // The digit in the file name overrides the camera keyword: "c2m2_..." sets camera 2 whatever
    // was typed.
    if (name.size() >= 2 && name[1] >= '0' && name[1] <= '9') s.camera = name[1] - '0';
    time2 pattern_time;
    zelk_time2split(1, found, pattern_time);
    // The start is the beginning of the orbit after the pattern's: a pattern taken at 1030.4 gives
    // 1031.0. This must precede the stop, which may be counted from TBEG.
    if (is_missing_time(s.TBEG)) s.TBEG = orbits_later(table, pattern_time, 1, true);
    if (is_missing_time(s.TEND)) {
      if (isbadi4(orbits)) {
        stop_from_next_pattern(table, directory, name, pattern_time, s.TEND);
      } else {
        s.TEND = orbits_later(table, s.TBEG, orbits);
      }
    }
  }
  // Slots 1 to 3 now hold the resolved names in place of words typed there, while slot 0 keeps the
  // pattern as typed.
  s.CVAR[1] = s.pattern;
  s.CVAR[2] = s.source;
  s.CVAR[3] = s.destination;

  // A mode given by keyword wins. The range test protects the table index: camera 3 reads entry 2,
  // mode 1, and a camera outside 1 to 3 leaves the mode missing.
  if (!isbadi4(s.camera) && isbadi4(s.mode) && s.camera >= 1 && s.camera <= 3) {
    s.mode = MODE_CAM[static_cast<std::size_t>(s.camera - 1)];
  }
  return s;
}

std::string zelk_qorm_usage() {
  struct Row {
    std::string first;
    std::string second;
  };
  const std::string sw(1, CSWITCH);
  const Row rows[] = {
      {std::string(CSAY), ""},
      {"   <pattern_file>", ""},
      {"start_time=<start_time>", "YYYY_DOY_hhmmss, orbit nr"},
      {"stop_time=<stop_time>", "YYYY_DOY_hhmmss, orbit nr"},
      {"camera=<1,2,3>", ""},
      {"mode=<0,1,2>", "default: 2 for cam 1,2; 1 for cam 3"},
      {"source=<dir>", "default: ZELKDB?"},
      {"digsource", "default: off (on for ZELKDB?)"},
      {"destination=<dir>", "default: $TUB"},
      {"level=<level>", "default: 3 (mode 1/2) or 5 (mode 0)"},
      {"onesky", "default: off"},
      {"keepglare", "default: off"},
      {"silent=<0,1,2,3>", "default: 0, less info for high value"},
      {"nped_min=<nped_min>", "overrides default frame selection"},
      {"ndark_min=<ndark_min>", "overrides default frame selection"},
      {"sdark=<3,10>", "use smoothed dark current"},
      {"version", "print version number and exit"},
      {"dumpversion", "print version number and exit"},
      {"overwrite", "overwrite skymaps"},
      {"checkversion", "overwrite skymaps with lower version number"},
      {"nshutter_open_skip", "number of frames skipped after shutter opens"},
      {"skip_onthefly", "do not use on-the-fly pattern for c3/m1"},
      {"avoidsun=tx1,tx2,ty1,ty2", "omit frames where Sun is too bright"},
      {"avoidmoon=tx1,tx2,ty1,ty2", "omit frames where Moon is too bright"},
      {"avoidvenus=tx1,tx2,ty1,ty2", "omit frames where Venus is too bright"},
      {"avoidmoon", "same as " + sw + "avoidmoon=-42,42,-6.5,6.5"},
      {"type=n", "0=mean, 1=median, default: 0"},
      {"mean", "same as " + sw + "type=0"},
      {"median", "same as " + sw + "type=1"},
      {"keepglitches", "suppress glitch removal (CR,space debris)"},
      {"c3mask=<0,1>", "cal pattern without/with \"bad-pixel\" mask"},
      {"break=<n>", "make skymaps after processing <n> frames"},
  };
  std::string out;
  bool first_two = true;
  int row_number = 0;
  for (const Row& row : rows) {
    ++row_number;
    first_two = row_number <= 2;
    std::string line = "   " + (first_two ? row.first : "   " + sw + row.first);
    // Padding to 37 characters puts the second text in column 38: the start_time row has 30
    // characters and gets 7 blanks. A longer first text would not be cut but would push the second
    // one right.
    if (line.size() < USAGE__COLUMN2 - 1) line.resize(USAGE__COLUMN2 - 1, ' ');
    line += row.second.empty() ? std::string(" ") : row.second;
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace zelk
